/*
 * Converts the backup map to and from a JSON object keyed by adapter id, and gives both
 * conversions to the cached store, which uses them to load and save. Beside that path, it searches
 * the damaged copies lying next to the store file for an adapter's id. That search treats the
 * files as plain text and leaves the stored map alone.
 */
#include "network/dns_backups.h"

#include <fstream>
#include <iterator>

#include "base/record_fields.h"
#include "base/text.h"
#include "persistence/store.h"

namespace veltra::network {

namespace fs = std::filesystem;
using json::Json;

namespace {

// A backup file is a few hundred bytes per adapter; a larger set-aside copy is not searched.
constexpr std::uintmax_t kMaxSetAsideBytes = 4 * 1024 * 1024;

}  // namespace

constexpr auto record_fields(json::Of<DnsBackup>) {
    const std::tuple fields{
        json::required("ipv4", &DnsBackup::ipv4),
        json::required("ipv6", &DnsBackup::ipv6),
    };
    return json::record<DnsBackup>("DNS backup", fields);
}

Result<DnsBackupMap> read_dns_backups(const Json& value) {
    if (!value.is_object())
        return fail(AppError::data_format("DNS backups: expected an object"));
    DnsBackupMap map;
    for (const auto& [key, item] : value.items()) {
        // One bad entry rejects the whole map, so a partly read set of backups is never returned.
        // The error starts with the key of the entry at fault.
        auto backup = json::read_record<DnsBackup>(item);
        if (!backup)
            return fail(AppError::data_format(key + ": " + backup.error().detail()));
        map.emplace(key, std::move(*backup));
    }
    return map;
}

Json dns_backups_json(const DnsBackupMap& map) {
    // Starting from an object keeps an empty map readable, since read_dns_backups rejects other
    // kinds of value.
    Json out = Json::object();
    for (const auto& [id, backup] : map)
        out[id] = json::write_record(backup);
    return out;
}

DnsBackupStore::DnsBackupStore(fs::path path, persistence::StoreSaver::Write write)
    : m_store(
          std::move(path),
          [](const fs::path& file) {
              return persistence::load_json_store(file, read_dns_backups, DnsBackupMap{});
          },
          dns_backups_json, std::move(write)) {}

std::optional<fs::path> DnsBackupStore::set_aside_copy_naming(std::string_view adapter) const {
    // For dns-backups.json the prefix is "dns-backups.json.corrupt-".
    const std::string prefix = path().filename().string() + ".corrupt-";
    const std::string wanted = ascii_lowered(adapter);
    std::error_code ec;
    std::optional<fs::path> found;
    // If the directory cannot be opened, ec is set and the loop has no entries, so the answer is
    // no copy.
    for (const auto& entry : fs::directory_iterator(path().parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code type_ec;
        // When the size cannot be read, file_size returns the largest uintmax_t, so the file is
        // skipped as too large.
        if (!name.starts_with(prefix) || !entry.is_regular_file(type_ec) ||
            entry.file_size(type_ec) > kMaxSetAsideBytes)
            continue;
        // Read as raw text because a damaged file may not parse. A file that cannot be opened
        // gives an empty string, in which no non-empty id is found.
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The newest copy by name (its suffix is the time it was set aside).
        if (ascii_lowered(text).find(wanted) != std::string::npos &&
            (!found || found->filename().string() < name))
            found = entry.path();
    }
    return found;
}

}  // namespace veltra::network
