#include "network/dns_backups.h"

#include <fstream>
#include <iterator>

#include "base/text.h"
#include "persistence/store.h"

namespace veltra::network {

namespace fs = std::filesystem;
using json::Json;

namespace {

// A backup file is a few hundred bytes per adapter; a larger set-aside copy is not searched.
constexpr std::uintmax_t kMaxSetAsideBytes = 4 * 1024 * 1024;

Result<DnsBackup> read_backup(const Json& value) {
    auto r = TRY(json::ObjectReader::open(value, "DNS backup"));
    auto list = [](const Json& v) { return json::read_array(v, json::read_string); };
    DnsBackup backup;
    backup.ipv4 = TRY(r.required("ipv4", list));
    backup.ipv6 = TRY(r.required("ipv6", list));
    return backup;
}

}  // namespace

Result<DnsBackupMap> read_dns_backups(const Json& value) {
    if (!value.is_object())
        return fail(AppError::data_format("DNS backups: expected an object"));
    DnsBackupMap map;
    for (const auto& [key, item] : value.items()) {
        auto backup = read_backup(item);
        if (!backup)
            return fail(AppError::data_format(key + ": " + backup.error().detail()));
        map.emplace(key, std::move(*backup));
    }
    return map;
}

Json dns_backups_json(const DnsBackupMap& map) {
    Json out = Json::object();
    for (const auto& [id, backup] : map) {
        Json item = Json::object();
        item["ipv4"] = backup.ipv4;
        item["ipv6"] = backup.ipv6;
        out[id] = std::move(item);
    }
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
    const std::string prefix = path().filename().string() + ".corrupt-";
    const std::string wanted = ascii_lowered(adapter);
    std::error_code ec;
    std::optional<fs::path> found;
    for (const auto& entry : fs::directory_iterator(path().parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code type_ec;
        if (!name.starts_with(prefix) || !entry.is_regular_file(type_ec) ||
            entry.file_size(type_ec) > kMaxSetAsideBytes)
            continue;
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
