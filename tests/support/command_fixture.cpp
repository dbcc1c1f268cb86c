#include "support/command_fixture.h"

#include <future>

#include "network/router_client.h"
#include "platform/emulated/folder_recycle_bin.h"
#include "platform/emulated/path_map.h"
#include "platform/linux/linux_network.h"
#include "platform/linux/linux_processes.h"
#include "platform/linux/linux_system_reader.h"

namespace veltra::test {

namespace emulated = platform::emulated;
using json::Json;

CommandFixture::CommandFixture() {
    machine = emulated::EmulatedMachine::open(dir / "machine", "tester").value();
    system = std::make_shared<emulated::EmulatedSystem>(machine);
    auto vars = std::make_shared<std::vector<std::pair<std::string, std::string>>>(
        emulated::windows_environment(*machine));
    environment = [vars](std::string_view name) {
        return emulated::windows_environment_variable(*vars, name);
    };
}

void CommandFixture::build(const Register& register_commands, CommandServicesOptions options) {
    dispatcher.reset();
    if (!options.network) {
        write_text(dir / "resolv.conf", "nameserver 127.0.0.53\n");
        options.network = std::make_shared<platform::LinuxNetwork>(platform::LinuxNetworkOptions{
            .machine = machine,
            .resolv_conf = dir / "resolv.conf",
            .resolvectl = dir / "no-resolvectl",
        });
    }
    services = services::load_services(services::ServiceInputs{
        .data_folder = dir / "data",
        .os = {
            .system = system,
            .processes = options.processes ? options.processes : std::make_shared<platform::LinuxProcesses>(),
            .power_requests = options.power_requests,
            .launcher = options.launcher,
            .make_system_reader = [] { return std::make_unique<platform::LinuxSystemReader>(); },
            .recycle_bin = emulated::make_folder_recycle_bin(
                [map = emulated::PathMap(*machine)](std::string_view p) { return map.to_linux(p); }),
            .hardware = options.hardware,
            .network = options.network,
            .environment = environment,
            .resolve_path = [map =
                                 emulated::PathMap(*machine)](std::string_view p) { return map.to_linux(p); },
        },
        .elevated = options.elevated ? options.elevated
                                     : std::make_shared<sys::ElevatedRunner>(dir / "data" / "elevated"),
        .startup_folders = startup::make_startup_folders(options.disabled_startup_folder, environment),
        .dns_benchmark = options.dns_benchmark,
        .router = options.router ? options.router : std::make_shared<network::AbsentRouter>(),
    });
    dispatcher = std::make_unique<commands::Dispatcher>(events, 2, 2);
    ASSERT_TRUE(register_commands(*dispatcher));
    dispatcher->services().publish(services);
}

shell::CommandReply CommandFixture::call(std::string command, Json args, std::chrono::seconds wait) {
    return call(*dispatcher, std::move(command), std::move(args), wait);
}

shell::CommandReply CommandFixture::call(commands::Dispatcher& on, std::string command, Json args,
                                         std::chrono::seconds wait) {
    auto answer = std::make_shared<std::promise<shell::CommandReply>>();
    auto future = answer->get_future();
    shell::Invocation invocation{.window = "main", .command = command, .args = std::move(args)};
    invocation.reply = [answer](shell::CommandReply reply) { answer->set_value(std::move(reply)); };
    EXPECT_TRUE(on.dispatch_command(invocation)) << command;
    if (future.wait_for(wait) != std::future_status::ready) {
        ADD_FAILURE() << command << " was not answered";
        return {false, "no answer"};
    }
    auto reply = future.get();
    // Tests read the body as a document; the text the command wrote stays beside it.
    if (reply.written)
        reply.body = shell::reply_body(reply);
    return reply;
}

Json CommandFixture::call_ok(std::string command, Json args) {
    auto reply = call(command, std::move(args));
    EXPECT_TRUE(reply.ok) << command << ": " << reply.body.dump();
    return reply.body;
}

Json CommandFixture::call_err(std::string command, Json args) {
    auto reply = call(command, std::move(args));
    EXPECT_FALSE(reply.ok) << command << ": " << reply.body.dump();
    return reply.body;
}

std::filesystem::path CommandFixture::native(std::string_view windows_path) const {
    return *emulated::PathMap(*machine).to_linux(windows_path);
}

Json error_reply(std::string_view code, std::string_view message) {
    Json out = Json::object();
    out["code"] = code;
    out["message"] = message;
    return out;
}

}  // namespace veltra::test
