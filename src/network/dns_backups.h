#pragma once

// `dns-backups.json`: per adapter, the static DNS servers from before the program first
// changed them. All read-modify-write of the file goes through one store object under one
// lock, so changes on two adapters at once keep both entries.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace veltra::network {

struct DnsBackup {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    bool operator==(const DnsBackup&) const = default;
};

// By adapter id; std::string orders byte-wise.
using DnsBackupMap = std::map<std::string, DnsBackup>;

inline constexpr std::string_view kDnsBackupsFile = "dns-backups.json";

Result<DnsBackupMap> read_dns_backups(const json::Json& value);
json::Json dns_backups_json(const DnsBackupMap& map);
Result<> save_dns_backups(const std::filesystem::path& path, const DnsBackupMap& map);

class DnsBackupStore {
  public:
    explicit DnsBackupStore(std::filesystem::path path) : m_path(std::move(path)) {}

    const std::filesystem::path& path() const { return m_path; }

    // The stored map; a missing file is empty, a damaged one is set aside and read as empty.
    DnsBackupMap load() const;

    // Loads, runs `change(DnsBackupMap&) -> Result<bool>` and saves when it answers true, all
    // under the store's lock. The change's error or the save's error is the result.
    template <class F>
    Result<bool> update(F&& change) {
        std::lock_guard lock(m_mutex);
        DnsBackupMap map = load_unlocked();
        const bool changed = TRY(change(map));
        if (changed)
            TRY(save_dns_backups(m_path, map));
        return changed;
    }

    // A copy of the store that was set aside as damaged and still names `adapter` (its id
    // anywhere in the text, in any letter case): that adapter's original servers may be in it.
    std::optional<std::filesystem::path> set_aside_copy_naming(std::string_view adapter) const;

  private:
    DnsBackupMap load_unlocked() const;

    std::filesystem::path m_path;
    mutable std::mutex m_mutex;
};

}  // namespace veltra::network
