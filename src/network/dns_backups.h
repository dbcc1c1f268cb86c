#pragma once

// `dns-backups.json`: per adapter, the static DNS servers from before the program first
// changed them. Every change goes through one store object, one at a time, so changes on
// two adapters at once keep both entries.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "persistence/store_saver.h"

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

class DnsBackupStore {
  public:
    explicit DnsBackupStore(std::filesystem::path path,
                            persistence::StoreSaver::Write write = persistence::save_json_store);

    const std::filesystem::path& path() const { return m_store.path(); }

    // The stored map, read from the file once; a missing file is empty, a damaged one is set
    // aside and read as empty.
    DnsBackupMap load() const { return m_store.copy(); }

    // Runs `change(DnsBackupMap&) -> Result<bool>` on a copy and, when it answers true, saves
    // the copy and keeps it; changes never overlap, readers never wait for the save. The
    // change's error or the save's error is the result, and the map is then as before.
    template <class F>
    Result<bool> update(F&& change) {
        return m_store.change(std::forward<F>(change));
    }

    // A copy of the store that was set aside as damaged and still names `adapter` (its id
    // anywhere in the text, in any letter case): that adapter's original servers may be in it.
    std::optional<std::filesystem::path> set_aside_copy_naming(std::string_view adapter) const;

  private:
    persistence::CachedStore<DnsBackupMap> m_store;
};

}  // namespace veltra::network
