#include "app/run.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "app/desktop_window.h"
#include "app/setup.h"
#include "base/log.h"
#include "commands/all_commands.h"
#include "commands/dispatcher.h"
#include "gaming/session.h"
#include "network/connection_check.h"
#include "network/dns_benchmark.h"
#include "network/router_client.h"
#include "services/shutdown.h"
#include "sys/helper_launch.h"
#if defined(_WIN32)
#include "platform/windows/open_dialog.h"
#else
#include "platform/emulated/path_map.h"
#endif
#include "platform/process_control.h"
#include "platform/single_instance.h"
#include "shell/app_config.h"
#include "shell/embedded_files.h"
#include "shell/headless_host.h"
#include "shell/headless_server.h"
#include "shell/shell_operations.h"

namespace veltra::app {

namespace {

// The configuration and the embedded page are built on their own thread with an 8 MiB stack,
// joined at once.
bool build_context_on_large_stack() {
    return platform::run_with_stack(8 * 1024 * 1024, [] {
        (void)shell::EmbeddedFiles::builtin();
        (void)shell::plugin_config("updater");
    });
}

// The headless host's hooks: its dialog, and a restart that ends the loop once the page has
// its answer; `run` then re-executes the program after the clean-up.
shell::HostOperationHooks headless_hooks([[maybe_unused]] std::atomic<bool>& restart,
                                         [[maybe_unused]] shell::HeadlessServer*& server) {
    shell::HostOperationHooks hooks;
#if defined(_WIN32)
    hooks.open_dialog = [](std::string_view, const shell::OpenDialog& dialog, shell::DialogDone done) {
        platform::show_open_dialog(dialog, std::move(done));
    };
#else
    hooks.open_dialog = [](std::string_view, const shell::OpenDialog& dialog, shell::DialogDone done) {
        done(shell::headless_open_dialog(dialog));
    };
    hooks.shown_path = platform::emulated::windows_form_on_default_machine;
    hooks.restart = [&restart, &server] {
        restart = true;
        server->finish();
    };
#endif
    return hooks;
}

}  // namespace

int run(const std::vector<std::string>& args) {
    if (!build_context_on_large_stack()) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        return 101;
    }
    // The common soft limit of 1,024 is soon reached by connections to the bridge.
    platform::raise_descriptor_limit();
    platform::StopRequests signals;  // a signal caught since main waits for its start below
    auto events = std::make_shared<shell::EventHub>();
    commands::Dispatcher dispatcher(*events);
    shell::EmbeddedAssetSource assets(shell::EmbeddedFiles::builtin());
    // The shell's own operations of the loopback server's pages; the GTK host has its own.
    std::atomic<bool> headless_restart{false};
    shell::HeadlessServer* running_server = nullptr;
    shell::HostOperations headless_operations(
        shell::make_builtin_updater(sys::own_executable().value_or(std::filesystem::path())), events,
        headless_hooks(headless_restart, running_server));
    shell::HeadlessServerOptions options{.shell_operations = &headless_operations};
    if (const char* port = std::getenv("VELTRA_PORT"))
        options.port = static_cast<std::uint16_t>(std::atoi(port));
    shell::HeadlessServer server(dispatcher, *events, assets, options);
    running_server = &server;
    shell::HeadlessHost headless(server);
    // A window when a display can be opened; otherwise headless on the loopback server.
    auto desktop = DesktopWindow::open(dispatcher, events, server);
    shell::DesktopHost& host = desktop ? desktop->host() : headless;
    if (desktop) {
        headless_operations.add_hooks(desktop->loopback_hooks());
        auto primary = desktop->become_primary(args);
        if (!primary) {
            std::cerr << "error while building Veltra: " << app_error_message(primary.error()) << "\n";
            return 1;
        }
        if (!*primary)
            return 0;
    }

    auto registered = commands::register_all_commands(dispatcher, host);
    if (!registered) {
        std::cerr << "error while building Veltra: " << app_error_message(registered.error()) << "\n";
        return 1;
    }

    auto platform = platform::make_platform();
    if (!platform) {
        std::cerr << "Veltra could not start: " << app_error_message(platform.error()) << "\n";
        return 1;
    }
    // One instance per data folder in every mode; a later start tells its user what the
    // running one answered and ends, before it opens a bridge of its own.
    auto claim = platform::claim_instance(platform->local_app_data / shell::kIdentifier);
    if (!claim) {
        std::cerr << "Veltra could not start: " << app_error_message(claim.error()) << "\n";
        return 1;
    }
    if (!claim->primary) {
        std::cout << claim->running_answer << std::endl;
        return 0;
    }
    auto address = desktop ? Result<std::string>() : server.start();
    if (!address) {
        std::cerr << "error while building Veltra: " << app_error_message(address.error()) << "\n";
        return 1;
    }
    if (desktop)
        claim->primary->serve([&host] {
            host.show_main_window();
            return std::string("Veltra is already running; its window was brought forward.");
        });
    else
        claim->primary->serve([&server] {
            // What bringing the window forward means without one: a new way into the page.
            auto address = server.new_address("main");
            if (!address)
                return "Veltra is already running, but it could not make a new address: " +
                       app_error_message(address.error());
            return "Veltra is already running. Open " + *address;
        });

    auto dns_benchmark = network::benchmark_options(shell::test_mode_enabled(),
                                                    std::getenv(network::kTestDnsServersVariable));
    if (!dns_benchmark) {
        std::cerr << "Veltra could not start: " << app_error_message(dns_benchmark.error()) << "\n";
        return 1;
    }
    auto internet_target = network::test_internet_target(shell::test_mode_enabled(),
                                                         std::getenv(network::kTestInternetTargetVariable));
    if (!internet_target) {
        std::cerr << "Veltra could not start: " << app_error_message(internet_target.error()) << "\n";
        return 1;
    }
    auto router = network::test_router(shell::test_mode_enabled(), std::getenv(network::kTestRouterVariable));
    if (!router) {
        std::cerr << "Veltra could not start: " << app_error_message(router.error()) << "\n";
        return 1;
    }
    auto setup = setup_app(SetupInputs{
        .platform = std::move(*platform),
        .host = host,
        .events = events,
        .identifier = std::string(shell::kIdentifier),
        .running_version = std::string(shell::kVersion),
        .dns_benchmark = std::move(*dns_benchmark),
        .internet_target = *internet_target,
        .router = std::move(*router),
    });
    if (!setup) {
        std::cerr << "Veltra could not start: " << app_error_message(setup.error()) << "\n";
        return 1;
    }
    dispatcher.services().publish(setup->services);

    // The address carries the one-time secret: it goes to the terminal only, never to the log.
    if (!desktop)
        std::cout << "Veltra is running. Open " << *address << std::endl;

    signals.start([&host] { host.request_exit(); });
    if (desktop)
        desktop->run();
    else
        server.run();

    services::Services& s = *setup->services;
    services::shutdown_services(s);
    log::get("veltra_lib")->info("Veltra closed after its clean-up");
    // Free for the next start, also for the one a restart makes.
    claim->primary.reset();
    if (desktop)
        desktop->restart_if_requested(args);
    else if (headless_restart) {
        log::get("veltra_lib")->info("restarting Veltra");
        if (auto restarted = platform::restart_self(args); !restarted) {
            std::cerr << "Veltra could not restart: " << app_error_message(restarted.error()) << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace veltra::app
