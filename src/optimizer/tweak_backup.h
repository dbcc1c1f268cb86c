#pragma once

// The tweak backup file: the identifiers of the tweaks in effect on one PC, to be offered again
// on another. Reading it changes nothing; what is done with the identifiers is the caller's.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "optimizer/tweak_engine.h"

namespace veltra::optimizer {

inline constexpr std::string_view kBackupKind = "veltra-tweaks";
inline constexpr std::uint32_t kBackupFormat = 1;
inline constexpr std::uintmax_t kMaxBackupBytes = 262'144;
inline constexpr std::string_view kNotABackup = "This is not a Veltra tweak backup.";
inline constexpr std::string_view kSaveBackupTitle = "Save tweak backup";
inline constexpr std::string_view kOpenBackupTitle = "Open tweak backup";
inline constexpr std::string_view kBackupFileName = "Veltra tweaks.json";
inline constexpr std::string_view kBackupFilterName = "Veltra tweak backup";
inline constexpr std::string_view kBackupExtension = "json";

struct BackupFile {
    std::string kind{kBackupKind};
    std::uint32_t format = kBackupFormat;
    std::string app_version;
    UtcTime created{};
    std::vector<std::string> tweaks;
    bool operator==(const BackupFile&) const = default;
};

struct BackupLoadResult {
    std::string file;
    std::vector<std::string> tweaks;
    std::uint64_t unknown = 0;
    bool operator==(const BackupLoadResult&) const = default;
};

// The identifiers of the listed tweaks whose state is applied, in list order.
std::vector<std::string> applied_tweak_ids(const std::vector<TweakInfo>& tweaks);

// Pretty, keys in file order, no line end after the closing brace.
std::string write_backup_file(const BackupFile& backup);
// The object form (the five keys in any order, others skipped) or the array of the five values;
// any broken rule, and a kind or format other than ours, is invalid input "This is not a
// Veltra tweak backup.".
Result<BackupFile> read_backup_file(std::string_view bytes);
// Reads at most one byte past the limit, whatever size the file claims, then parses. Unreadable
// is the other kind "could not read the file: {}".
Result<BackupFile> load_backup_file(const std::filesystem::path& path);

// Drops each identifier equal to the one before it.
void dedup_tweak_ids(std::vector<std::string>& ids);
// Keeps, in order, the identifiers the whole catalogue holds, whatever this build offers.
void retain_known_tweak_ids(std::vector<std::string>& ids, const TweakEngine& engine);
// Sorted by bytes, without repeats, only known ones; `unknown` counts the distinct others.
BackupLoadResult known_backup_tweaks(const std::filesystem::path& path, std::vector<std::string> ids,
                                     const TweakEngine& engine);

}  // namespace veltra::optimizer

namespace veltra::json {

// {file, tweaks, unknown}
Json to_json(const optimizer::BackupLoadResult& result);

}  // namespace veltra::json
