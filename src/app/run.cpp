#include "app/run.h"

#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "app/setup.h"
#include "app/shutdown.h"
#include "base/log.h"
#include "commands/dispatcher.h"
#include "commands/system.h"
#include "commands/tweaks.h"
#include "shell/app_config.h"
#include "shell/embedded_files.h"
#include "shell/headless_host.h"
#include "shell/headless_server.h"

namespace veltra::app {

namespace {

// SIGINT and SIGTERM end the main loop. They are blocked in every thread and taken by one
// waiting thread, so stopping happens outside a signal handler.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_set, nullptr);
    }
    void start(std::function<void()> on_signal) {
        m_thread = std::thread([this, on_signal = std::move(on_signal)] {
            int signal = 0;
            sigwait(&m_set, &signal);
            if (!m_done)
                on_signal();
        });
    }
    ~StopSignals() {
        if (!m_thread.joinable())
            return;
        m_done = true;
        pthread_kill(m_thread.native_handle(), SIGTERM);
        m_thread.join();
    }

  private:
    sigset_t m_set;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

// The configuration and the embedded page are built on their own thread with an 8 MiB stack,
// joined at once.
bool build_context_on_large_stack() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    auto body = [](void*) -> void* {
        (void)shell::EmbeddedFiles::builtin();
        (void)shell::plugin_config("updater");
        return nullptr;
    };
    int rc = pthread_create(&thread, &attr, body, nullptr);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace

int run(const std::vector<std::string>&) {
    if (!build_context_on_large_stack()) {
        std::fputs("unable to create thread with 8MiB stack\n", stderr);
        return 101;
    }
    StopSignals signals;  // before any thread, so that every thread inherits the mask
    auto events = std::make_shared<shell::EventHub>();
    commands::Dispatcher dispatcher(*events);
    shell::EmbeddedAssetSource assets(shell::EmbeddedFiles::builtin());
    shell::HeadlessServerOptions options;
    if (const char* port = std::getenv("VELTRA_PORT"))
        options.port = static_cast<std::uint16_t>(std::atoi(port));
    shell::HeadlessServer server(dispatcher, *events, assets, options);
    shell::HeadlessHost host(server);

    auto registered = commands::register_system_commands(dispatcher, host);
    if (registered)
        registered = commands::register_tweak_commands(dispatcher);
    if (!registered) {
        std::cerr << "error while building Veltra: " << app_error_message(registered.error()) << "\n";
        return 1;
    }
    auto address = server.start();
    if (!address) {
        std::cerr << "error while building Veltra: " << app_error_message(address.error()) << "\n";
        return 1;
    }

    auto platform = platform::make_platform();
    if (!platform) {
        std::cerr << "Veltra could not start: " << app_error_message(platform.error()) << "\n";
        return 1;
    }
    auto setup = setup_app(SetupInputs{
        .platform = std::move(*platform),
        .host = host,
        .events = events,
        .identifier = std::string(shell::kIdentifier),
        .running_version = std::string(shell::kVersion),
    });
    if (!setup) {
        std::cerr << "Veltra could not start: " << app_error_message(setup.error()) << "\n";
        return 1;
    }
    dispatcher.services().publish(setup->services);

    // The address carries the one-time secret: it goes to the terminal only, never to the log.
    std::cout << "Veltra is running. Open " << *address << std::endl;

    signals.start([&server] { server.stop(); });
    server.run();

    Services& s = *setup->services;
    shutdown_services(ShutdownParts{
        .monitor = s.monitor,
        .ports = s.ports,
        .keep_awake = s.keep_awake,
        .end_game_session = {},
        .processes = s.processes,
        .journal = s.journal,
    });
    return 0;
}

}  // namespace veltra::app
