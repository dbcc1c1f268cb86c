#include "services/services.h"

#include <future>
#include <system_error>

#include "base/log.h"
#include "network/adapters.h"
#include "network/router_client.h"
#include "optimizer/tweak_catalogue.h"
#include "persistence/store.h"

namespace veltra::services {

namespace fs = std::filesystem;

namespace {

auto logger() {
    return log::get("veltra_lib::services");
}

// Reports no disks at all, so code that lists them can call the reader without a null check.
class NoDisks final : public monitoring::DiskReader {
  public:
    std::vector<monitoring::DiskInfo> refresh_disks() const override { return {}; }
};

// Stands in when no network access was given: the adapter list and the flush answer an error.
class NoNetwork final : public network::NetworkOs {
  public:
    Result<std::vector<network::AdapterInfo>> adapters() const override {
        return fail(AppError::unsupported("network adapters are not available"));
    }
    Result<> flush_dns_cache() const override { return fail(AppError::unsupported("no DNS cache")); }
};

class NoSocketTable final : public network::SocketTable {
  public:
    Result<std::vector<std::uint32_t>> port_owners(network::MappingProtocol, std::uint16_t) const override {
        return fail(AppError::unsupported("the socket tables are not available on this system yet"));
    }
};

class NoPinger final : public network::Pinger {
  public:
    Result<std::vector<network::PingReply>> icmp_ping(network::Ipv4) const override {
        return fail(AppError::unsupported("pinging is not available on this system yet"));
    }
};

// The DNS change of the elevated helper; its success message is not needed.
network::DnsChangeRequest dns_change_through(std::shared_ptr<const sys::ElevatedRunner> runner) {
    // The returned function owns a share of the runner, so the runner lives as long as the
    // function does. An error from the helper is passed on unchanged.
    return [runner = std::move(runner)](const std::string& adapter, const std::vector<std::string>& ipv4,
                                        const std::vector<std::string>& ipv6) -> Result<> {
        TRY(runner->run_elevated_action(sys::SetDnsAction{adapter, ipv4, ipv6}));
        return {};
    };
}

// Stands in when no shell was given, so that the commands answer an error rather than crash.
class NoRecycleBin final : public optimizer::RecycleBinShell {
  public:
    static constexpr std::uint32_t kENotImpl = 0x80004001;
    std::expected<optimizer::ShellBinCounts, optimizer::ShellStatus> query() const override {
        return std::unexpected(status());
    }
    optimizer::ShellStatus empty() const override { return status(); }

  private:
    static optimizer::ShellStatus status() { return {kENotImpl, "The Recycle Bin is not available"}; }
};

}  // namespace

std::shared_ptr<Services> load_services(ServiceInputs inputs) {
    auto services = std::make_shared<Services>();
    Services& s = *services;
    const fs::path& data = inputs.data_folder;
    s.data_folder = data;
    static_cast<sys::OsHandles&>(s) = inputs.os;
    s.elevated = inputs.elevated;
    // From here on, each handle that was left empty gets a default, so the steps below can use it
    // without testing it.
    if (!s.environment)
        s.environment = sys::process_environment();
    if (!s.resolve_path)
        s.resolve_path = sys::native_paths();
    if (!s.recycle_bin)
        s.recycle_bin = std::make_shared<NoRecycleBin>();
    if (!s.disks)
        s.disks = std::make_shared<NoDisks>();
    if (!s.hardware)
        s.hardware = std::make_shared<sys::NoHardwareSource>();
    if (!s.network)
        s.network = std::make_shared<NoNetwork>();
    if (!s.sockets)
        s.sockets = std::make_shared<NoSocketTable>();
    if (!s.pinger)
        s.pinger = std::make_shared<NoPinger>();
    // Starts without a summary; get_hardware_blocking stores one after collecting it.
    s.hardware_cache = std::make_shared<monitoring::HardwareCache>();

    // The activity history is read meanwhile: after the journal it is the longest store.
    const fs::path activity_path = data / persistence::kActivityFileName;
    // Stays without a result to wait for if the thread cannot be started. `valid()` tells the two
    // cases apart below, because `get()` must not be called on an empty future.
    std::future<std::vector<persistence::ActivityEntry>> activity_read;
    try {
        // The async policy starts the read at once; a deferred one would run only at `get()` and
        // save no time. The path is copied into the lambda, so the thread shares no data with this
        // function.
        activity_read = std::async(std::launch::async,
                                   [activity_path] { return persistence::load_activity(activity_path); });
    } catch (const std::system_error&) {
        // No thread to be had: it is read after the journal instead.
    }

    // 1. The journal, pruned in memory only: the file keeps the removed entries until the
    //    next save.
    {
        const fs::path path = data / "recovery-journal.json";
        // Entries are loaded and pruned as a plain list before the journal object exists, so the
        // services sharing the journal never see the removed ones.
        auto entries = recovery::RecoveryJournal::load_entries(path);
        recovery::prune_journal_entries(entries, utc_now());
        s.journal = std::make_shared<recovery::RecoveryJournal>(path, std::move(entries));
    }

    // 2. Activity, untrimmed until the next recording.
    s.activity = std::make_shared<persistence::ActivityLog>(
        activity_path,
        activity_read.valid() ? activity_read.get() : persistence::load_activity(activity_path));

    // 3. Settings, validated, with the Windows 10 backdrop rule in memory.
    s.settings =
        persistence::SettingsStore::load(data / persistence::kSettingsFileName, s.system->build_number());

    // 4. Monitor state.
    s.monitor =
        std::make_shared<monitoring::MonitorState>(s.settings->settings_snapshot().refresh_interval_ms);

    // 5. Tweak catalogue and engine.
    s.tweaks = std::make_shared<optimizer::TweakEngine>(optimizer::tweak_catalogue(), s.system, s.journal);

    // 6. Startup manager; its disabled-startup folder is created here, a failure ignored.
    std::error_code ignored;
    // The error_code overload keeps a failure from throwing and ending the whole load.
    fs::create_directories(data / "disabled-startup", ignored);
    s.startup = std::make_shared<startup::StartupManager>(inputs.startup_folders, s.system, s.journal,
                                                          s.elevated, s.resolve_path, s.environment);

    // 7. Process manager with its rules.
    s.process_manager = processes::ProcessManager::load(data, s.processes, s.journal);

    // Built after the startup manager because registration needs it. The handlers are registered
    // on the local object and shared only when complete; a kind that nobody registers answers
    // Unsupported.
    auto undo = std::make_shared<recovery::UndoHandlers>();
    startup::register_startup_undo(*undo, *s.startup);
    processes::register_process_undo(*undo, *s.processes);
    s.undo_handlers = std::move(undo);

    // 8. Game profiles and finished sessions; no session is active yet.
    s.gaming = gaming::load_gaming_stores(data);
    // 9. Analysis runs and optimizer records.
    s.analysis = analysis::AnalysisStore::load(data / analysis::kAnalysisFileName);
    s.updater = load_updater_state(data / kUpdaterStateFileName);
    // DnsTools is filled field by field and then moved into place, so `dns` is empty afterwards
    // and the router code below reads `s.dns` instead.
    auto dns = std::make_shared<network::DnsTools>();
    dns->os = s.network;
    dns->backups = std::make_shared<network::DnsBackupStore>(data / network::kDnsBackupsFile);
    // Changing DNS servers goes through the elevated helper, while listing adapters and flushing
    // the cache use `os` directly.
    dns->request_change = dns_change_through(s.elevated);
    dns->activity = s.activity;
    dns->benchmark = inputs.dns_benchmark;
    // Must follow the line above, which replaces the whole benchmark setup and with it the process
    // id.
    dns->benchmark.process_id = s.processes->current_process_id();
    s.dns = std::move(dns);
    std::shared_ptr<network::RouterAccess> router = inputs.router;
    // A router passed in the inputs is used as it is; the SSDP input matters only for the client
    // built here.
    if (!router) {
        network::RouterClientOptions options{.ssdp = inputs.ssdp};
        // The adapters are listed each time the client asks, so a changed network is noticed. The
        // lambda holds its own share of the network access and does not depend on `s`.
        options.adapters = [os = s.dns->os] { return network::list_adapters(*os); };
        router = std::make_shared<network::RouterClient>(std::move(options));
    }
    s.ports = std::make_shared<network::PortService>(data / network::kOpenPortsFileName, std::move(router),
                                                     s.activity);
    // `value_or` takes a finished value, so the default address is parsed even when the inputs
    // name a target.
    s.internet_target =
        inputs.internet_target.value_or(boost::asio::ip::make_address_v4(network::kInternetTarget.data()));

    // 10. Everything else starts empty.
    s.keep_awake = std::make_shared<KeepAwake>(s.power_requests);
    return services;
}

// Does the collecting on the calling thread, so it does not belong on one that must stay
// responsive. The result is both cached and returned.
monitoring::HardwareSummary get_hardware_blocking(const Services& services) {
    auto summary = monitoring::collect_hardware_summary({
        .system = *services.system,
        .hardware = *services.hardware,
        .gpus =
            [&services] {
                std::vector<monitoring::GpuInfo> gpus;
                // Without a reader factory the summary simply lists no GPUs; the rest of it is
                // still collected.
                if (!services.make_system_reader)
                    return gpus;
                // A fresh reader is made for each listing and destroyed when the lambda returns.
                auto reader = services.make_system_reader();
                for (const auto& adapter : reader->list_gpu_adapters())
                    gpus.push_back({.name = adapter.name, .vram_bytes = adapter.dedicated_video_memory});
                return gpus;
            },
    });
    services.hardware_cache->store(summary);
    return summary;
}

// The state is copied under the mutex and written to disk after it is released, so a slow disk
// does not hold up other users of the updater state. A failed save is only logged, so callers
// learn nothing of it.
void save_updater_state(const Services& services) {
    UpdaterState copy;
    {
        std::lock_guard lock(services.updater_mutex);
        copy = clone_updater_state(services.updater);
    }
    auto saved = persistence::save_json_store(services.data_folder / kUpdaterStateFileName,
                                              updater_state_to_json(copy));
    if (!saved)
        logger()->warn("could not save updater state: {}", app_error_message(saved.error()));
}

// The retention period is read from the current settings at each call, so a changed setting counts
// from the next pruning on.
void prune_activity_history(Services& services) {
    const auto days = services.settings_snapshot().history_retention_days;
    auto pruned = persistence::prune_activity_history(*services.activity, days);
    if (!pruned)
        logger()->warn("could not prune activity log: {}", app_error_message(pruned.error()));
}

// `monitor` and `launcher` are passed as plain pointers that may be null and keep nothing alive,
// so the Services object must outlive the context. The members dereferenced here must already be
// set, which holds after load_services.
gaming::GamingContext gaming_context(Services& services) {
    return gaming::GamingContext{
        .state = *services.gaming,
        .revert = services.revert_context(),
        .process_manager = *services.process_manager,
        .processes = *services.processes,
        .tweaks = *services.tweaks,
        .activity = *services.activity,
        .resolve_path = services.resolve_path,
        .monitor = services.monitor.get(),
        .launcher = services.launcher.get(),
    };
}

// The test for null lets this be asked before the gaming stores are loaded; the answer is then
// that no session is active.
std::optional<gaming::ActiveSession> active_game_session(const Services& services) {
    return services.gaming ? services.gaming->active_session() : std::nullopt;
}

}  // namespace veltra::services
