#include "app/expiry_watcher.h"

#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "persistence/store.h"

namespace veltra::app {

using json::Json;
using persistence::ActivityCategory;
using persistence::ActivityOutcome;

namespace {

auto ports_logger() {
    return log::get("veltra_lib::network::ports");
}

}  // namespace

bool SystemClock::sleep_for(std::chrono::milliseconds duration, std::stop_token stop) const {
    std::unique_lock lock(m_mutex);
    // Wakes at once when stop is requested, so no slicing is needed to stop promptly.
    m_wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

// --- port leases --------------------------------------------------------------------------------

std::string_view protocol_label(PortProtocol protocol) {
    switch (protocol) {
        case PortProtocol::Tcp:
            return "TCP";
        case PortProtocol::Udp:
            return "UDP";
        case PortProtocol::Both:
            return "TCP+UDP";
    }
    return "TCP";
}

std::vector<MappingProtocol> mapping_protocols(PortProtocol protocol) {
    switch (protocol) {
        case PortProtocol::Tcp:
            return {MappingProtocol::Tcp};
        case PortProtocol::Udp:
            return {MappingProtocol::Udp};
        case PortProtocol::Both:
            return {MappingProtocol::Tcp, MappingProtocol::Udp};
    }
    return {};
}

Result<PortLease> read_port_lease(const Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "open port"));
    PortLease out;
    out.id = TRY(r.required("id", json::read_string));
    out.port = TRY(r.required("port", json::read_u16));
    out.protocol = TRY(r.required("protocol", json::read_enum<PortProtocol>));
    out.expires_at = TRY(r.required("expiresAt", json::read_time));
    return out;
}

NoPortLeases::NoPortLeases(std::filesystem::path file, std::shared_ptr<RouterAccess> router)
    : m_file(std::move(file)), m_router(std::move(router)) {}

std::vector<PortLease> NoPortLeases::load_previous_run() {
    return persistence::load_json_store(
        m_file, [](const Json& value) { return json::read_array(value, read_port_lease); },
        std::vector<PortLease>{});
}

void NoPortLeases::clear_previous_run() {
    if (auto saved = persistence::save_json_store(m_file, Json::array()); !saved)
        ports_logger()->warn("could not save open ports: {}", app_error_message(saved.error()));
}

Result<> NoPortLeases::close_port_forward(std::string_view) {
    return fail(AppError::not_found("open port"));
}

std::optional<PortLease> NoPortLeases::close_expired_port(std::string_view id) {
    auto closed = close_port_forward(id);
    ports_logger()->warn("closing expired port: {}", app_error_message(closed.error()));
    return std::nullopt;
}

Result<> NoRouter::remove_port_mapping(MappingProtocol, std::uint16_t) {
    return fail(AppError::unsupported("there is no router client"));
}

// --- the watcher ----------------------------------------------------------------------------

void run_startup_pass(const ExpiryWatcherParts& parts) {
    const std::vector<PortLease> left = parts.ports->load_previous_run();
    for (const auto& lease : left) {
        for (MappingProtocol protocol : mapping_protocols(lease.protocol))
            (void)parts.ports->router().remove_port_mapping(protocol, lease.port);
    }
    parts.ports->clear_previous_run();
    for (const auto& lease : left) {
        persistence::record_activity(
            *parts.activity, ActivityCategory::Network, ActivityOutcome::Info,
            fmt::format("Closed port {} left open by a previous session", lease.port), "");
    }
}

void check_expiry(const ExpiryWatcherParts& parts) {
    if (parts.keep_awake->expire_if_due(parts.clock->now())) {
        persistence::record_activity(*parts.activity, ActivityCategory::System, ActivityOutcome::Success,
                                     "Keep awake ended: time is up", "");
        parts.notifier->show("Keep awake ended", "Your PC can go to sleep again.");
        emit_keep_awake(*parts.events, parts.keep_awake->keep_awake_state());
        if (parts.refresh_tray)
            parts.refresh_tray();
    }

    std::vector<PortLease> closed;
    for (const auto& id : parts.ports->expired_port_ids(parts.clock->now())) {
        if (auto lease = parts.ports->close_expired_port(id))
            closed.push_back(std::move(*lease));
    }
    for (const auto& lease : closed) {
        persistence::record_activity(
            *parts.activity, ActivityCategory::Network, ActivityOutcome::Success,
            fmt::format("Closed port {} ({}): time is up", lease.port, protocol_label(lease.protocol)), "");
        parts.notifier->show("Port closed",
                             fmt::format("Port {} was closed because its time is up.", lease.port));
        parts.events->emit(kPortsEvent, Json(nullptr));
    }
}

void expiry_watcher(std::stop_token stop, const ExpiryWatcherParts& parts) {
    run_startup_pass(parts);
    while (parts.clock->sleep_for(kExpiryCheckInterval, stop))
        check_expiry(parts);
}

}  // namespace veltra::app
