/*
 * Changes DNS servers in a fixed order: look up the provider and adapter, save the adapter's
 * static servers, ask for the change, record the outcome, then read the adapter again for the
 * answer. Restoring runs the other way and drops the backup only after the change has succeeded.
 * The backup therefore exists whenever a provider change is requested. Both operations, and
 * clearing the cache, leave an entry in the activity log.
 */
#include "network/dns.h"

#include <fmt/format.h>

#include "base/log.h"
#include "network/dns_providers.h"

namespace veltra::network {

namespace {

using persistence::ActivityCategory;
using persistence::ActivityOutcome;

auto logger() {
    static const auto l = log::get("veltra_lib::network::dns");
    return l;
}

// On failure the entry's detail is the error message, and the detail passed in is dropped.
void record_change(const DnsTools& tools, std::string title, const Result<>& outcome,
                   std::string detail = {}) {
    if (outcome) {
        persistence::record_activity(*tools.activity, ActivityCategory::Network, ActivityOutcome::Success,
                                     std::move(title), std::move(detail));
    } else {
        persistence::record_activity(*tools.activity, ActivityCategory::Network, ActivityOutcome::Failed,
                                     std::move(title), app_error_message(outcome.error()));
    }
}

}  // namespace

Result<NetworkAdapter> set_dns_provider(const DnsTools& tools, std::string_view adapter_id,
                                        std::string_view provider_id, bool confirmed) {
    // Left empty for the automatic provider; two empty lists are what the change request then
    // carries.
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    std::string label = "Automatic (from your router)";
    // An unknown provider fails here, before a backup is taken or a change requested.
    if (provider_id != kAutomaticProvider) {
        const DnsProvider provider = TRY(find_dns_provider(provider_id));
        ipv4.assign(provider.ipv4.begin(), provider.ipv4.end());
        ipv6.assign(provider.ipv6.begin(), provider.ipv6.end());
        label = provider.name;
    }
    const NetworkAdapter adapter = TRY(find_adapter(*tools.os, *tools.backups, adapter_id));
    const std::string& id = adapter.info.id;

    // The backup is saved before the change is requested. If saving fails, the function returns
    // here and the adapter keeps its servers.
    TRY(tools.backups->update([&](DnsBackupMap& map) -> Result<bool> {
        // An existing entry is kept, and false means nothing is saved. Switching from the original
        // servers to one provider and then to another still leaves the original ones as the
        // backup.
        if (map.contains(id))
            return false;
        // A damaged backup file was set aside and read as empty: the adapter's servers now may
        // already be ours, and recording them would lose the original for good.
        if (!confirmed) {
            if (auto copy = tools.backups->set_aside_copy_naming(id))
                return fail(AppError::conflict(fmt::format(
                    "the original DNS servers of this adapter may be in the damaged backup file \"{}\", "
                    "which was set aside; repair that file, or confirm to keep the current servers as "
                    "the original",
                    copy->filename().string())));
        }
        // An adapter without static servers is stored as two empty lists, so a later restore sends
        // empty lists.
        map.emplace(id, DnsBackup{adapter.info.static_ipv4, adapter.info.static_ipv6});
        return true;
    }));

    // The backup stays even if this fails; the next attempt finds it and does not replace it.
    const Result<> changed = tools.request_change(id, ipv4, ipv6);
    // Recorded before the error is returned, so failed attempts also appear in the activity log.
    record_change(tools, fmt::format("DNS on {}: {}", adapter.info.name, label), changed);
    TRY(changed);
    // Read again from the system, so the answer shows what the adapter reports now rather than
    // what was requested.
    return find_adapter(*tools.os, *tools.backups, id);
}

Result<NetworkAdapter> restore_dns(const DnsTools& tools, std::string_view adapter_id) {
    const DnsBackupMap map = tools.backups->load();
    // The map's default ordering takes only std::string keys, hence the conversion. The id must
    // match in letter case too.
    const auto saved = map.find(std::string(adapter_id));
    if (saved == map.end())
        return fail(AppError::not_found("saved DNS settings for this adapter"));
    const DnsBackup backup = saved->second;
    const NetworkAdapter adapter = TRY(find_adapter(*tools.os, *tools.backups, adapter_id));
    const std::string& id = adapter.info.id;
    const std::string title = fmt::format("Restored original DNS on {}", adapter.info.name);

    const Result<> changed = tools.request_change(id, backup.ipv4, backup.ipv6);
    // A failed restore leaves the backup in place, so it can be tried again.
    if (!changed) {
        record_change(tools, title, changed);
        return fail(changed.error());
    }
    // The servers are back: a backup that cannot be removed is reported, not the answer.
    auto removed =
        tools.backups->update([&](DnsBackupMap& current) -> Result<bool> { return current.erase(id) > 0; });
    std::string detail;
    if (!removed) {
        detail = fmt::format("The saved DNS settings could not be removed: {}",
                             app_error_message(removed.error()));
        logger()->warn("{}", detail);
    }
    // Still recorded as a success when the backup could not be removed, with the reason as its
    // detail.
    record_change(tools, title, changed, std::move(detail));
    return find_adapter(*tools.os, *tools.backups, id);
}

Result<> flush_dns_cache(const DnsTools& tools) {
    const Result<> flushed = tools.os->flush_dns_cache();
    const std::string title = "DNS cache cleared";
    if (flushed) {
        persistence::record_activity(*tools.activity, ActivityCategory::Network, ActivityOutcome::Success,
                                     title, "");
        return {};
    }
    // The specific reason goes only to the log; the activity entry has no detail and the caller
    // gets a general message.
    logger()->warn("could not clear the DNS cache: {}", app_error_message(flushed.error()));
    persistence::record_activity(*tools.activity, ActivityCategory::Network, ActivityOutcome::Failed, title,
                                 "");
    return fail(AppError::os("Windows could not clear the DNS cache."));
}

}  // namespace veltra::network
