// The tweak backup file: what is written, what is accepted on reading, the size bound, and the
// filtering of the identifiers against the catalogue.

#include "optimizer/tweak_backup.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "optimizer/tweak_catalogue.h"
#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "support/temp_dir.h"

namespace veltra::optimizer {
namespace {

namespace fs = std::filesystem;

// A minimal accepted backup, joined from two adjacent raw literals into one line of JSON. It ends
// right at the closing brace, so a test can append characters and know that only the appended part
// decides the outcome.
constexpr std::string_view kValid =
    R"({"kind":"veltra-tweaks","format":1,"app_version":"1.2.3","created":"2024-05-01T10:00:00Z",)"
    R"("tweaks":["visual.disable_fades"]})";

// The text is compared character by character, so key order, the two-space indent and the three
// fraction digits are all fixed here. The ids come out in the order given.
TEST(TweakBackupFormat, WritesTheFiveKeysPrettyWithoutTrailingNewline) {
    BackupFile backup{.app_version = "1.2.3",
                      .created = *parse_rfc3339("2024-05-01T10:00:00.250Z"),
                      .tweaks = {"power.high_performance", "visual.disable_fades"}};
    const std::string text = write_backup_file(backup);
    EXPECT_EQ(text,
              "{\n"
              "  \"kind\": \"veltra-tweaks\",\n"
              "  \"format\": 1,\n"
              "  \"app_version\": \"1.2.3\",\n"
              "  \"created\": \"2024-05-01T10:00:00.250Z\",\n"
              "  \"tweaks\": [\n"
              "    \"power.high_performance\",\n"
              "    \"visual.disable_fades\"\n"
              "  ]\n"
              "}");
    // Reading back must restore an equal struct, so the 250 milliseconds have to survive the round
    // trip.
    EXPECT_EQ(read_backup_file(text), backup);
    // An empty list is still written, and stays on its key's line.
    EXPECT_NE(write_backup_file(BackupFile{}).find("\"tweaks\": []"), std::string::npos);
}

// An array of exactly five elements, in the order in which the writer puts the keys, is accepted
// as well as an object; four or six are refused. In an object an unknown key is ignored, but a
// missing created or tweaks, or a repeated kind, refuses the file. The format must be the integer
// 1, so 1.0 fails just as 2 and -1 do.
TEST(TweakBackupFormat, AcceptsOnlyWellFormedBackupsOfOurKindAndFormat) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {std::string(kValid), true},
        {std::string(kValid) + " \t\r\n", true},
        // Other keys, and the keys in another order.
        {R"({"tweaks":[],"extra":{"a":1},"created":"2024-05-01T12:00:00+02:00","app_version":"","format":1,"kind":"veltra-tweaks"})",
         true},
        {R"(["veltra-tweaks",1,"1.0.0","2024-05-01T10:00:00Z",["a"]])", true},
        {R"(["veltra-tweaks",1,"1.0.0","2024-05-01T10:00:00Z"])", false},
        {R"(["veltra-tweaks",1,"1.0.0","2024-05-01T10:00:00Z",[],0])", false},
        {"\xEF\xBB\xBF" + std::string(kValid), false},
        {std::string(kValid) + "x", false},
        {std::string(kValid) + std::string(kValid), false},
        {"", false},
        {"null", false},
        {R"({"kind":"Veltra-tweaks","format":1,"app_version":"1","created":"2024-05-01T10:00:00Z","tweaks":[]})",
         false},
        {R"({"kind":"veltra-tweaks","format":2,"app_version":"1","created":"2024-05-01T10:00:00Z","tweaks":[]})",
         false},
        {R"({"kind":"veltra-tweaks","format":1.0,"app_version":"1","created":"2024-05-01T10:00:00Z","tweaks":[]})",
         false},
        {R"({"kind":"veltra-tweaks","format":-1,"app_version":"1","created":"2024-05-01T10:00:00Z","tweaks":[]})",
         false},
        {R"({"kind":"veltra-tweaks","format":1,"app_version":"1","created":"yesterday","tweaks":[]})", false},
        {R"({"kind":"veltra-tweaks","format":1,"app_version":"1","tweaks":[]})", false},
        {R"({"kind":"veltra-tweaks","format":1,"app_version":"1","created":"2024-05-01T10:00:00Z"})", false},
        {R"({"kind":"veltra-tweaks","format":1,"app_version":1,"created":"2024-05-01T10:00:00Z","tweaks":[]})",
         false},
        {R"({"kind":"veltra-tweaks","format":1,"app_version":"1","created":"2024-05-01T10:00:00Z","tweaks":[1]})",
         false},
        {R"({"kind":"veltra-tweaks","kind":"veltra-tweaks","format":1,"app_version":"1","created":"2024-05-01T10:00:00Z","tweaks":[]})",
         false},
    };
    for (const auto& c : cases) {
        const auto read = read_backup_file(c.text);
        EXPECT_EQ(read.has_value(), c.accepted) << c.text;
        // Rejections share one message whatever the cause, so the input is streamed to tell which
        // case failed.
        if (!read) {
            EXPECT_EQ(app_error_message(read.error()), "Invalid input: This is not a Veltra tweak backup.")
                << c.text;
        }
    }
}

// A valid backup padded with trailing white space to exactly `size` bytes.
std::string padded_backup(std::size_t size) {
    // size must not be below the length of kValid: the subtraction is unsigned and would wrap to a
    // huge count, at which append throws.
    std::string text(kValid);
    text.append(size - text.size(), ' ');
    return text;
}

// Both files hold the same accepted JSON and differ by one trailing space, so size alone explains
// why one loads and the other does not.
TEST(TweakBackupFile, ReadsUpToTheLimitAndRefusesOneByteMore) {
    test::TempDir dir;
    test::write_text(dir / "max.json", padded_backup(kMaxBackupBytes));
    test::write_text(dir / "over.json", padded_backup(kMaxBackupBytes + 1));
    EXPECT_TRUE(load_backup_file(dir / "max.json"));
    const auto over = load_backup_file(dir / "over.json");
    ASSERT_FALSE(over);
    EXPECT_EQ(app_error_message(over.error()), "Invalid input: This is not a Veltra tweak backup.");

    const auto missing = load_backup_file(dir / "missing.json");
    ASSERT_FALSE(missing);
    // A file that cannot be read gives another kind of error than one with unsuitable content, and
    // its message starts with what failed.
    EXPECT_EQ(missing.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(app_error_message(missing.error()).starts_with("could not read the file: "))
        << app_error_message(missing.error());
    // A folder, and a pipe that would block the reader, are no files to read.
    for (const fs::path& odd : {fs::path(dir / "folder"), fs::path(dir / "pipe")}) {
        if (odd.filename() == "folder")
            fs::create_directory(odd);
        else
            ASSERT_EQ(::mkfifo(odd.c_str(), 0600), 0);
        // Nothing opens the pipe for writing, so a loader that simply opened it for reading would
        // hang the test here instead of failing it.
        const auto read = load_backup_file(odd);
        ASSERT_FALSE(read) << odd;
        EXPECT_EQ(read.error().kind(), ErrorKind::Other) << odd;
    }
}

TEST(TweakBackupFilter, KeepsDistinctKnownIdsSortedAndCountsDistinctUnknownOnes) {
    test::TempDir dir;
    // dir is declared first and therefore destroyed last, after the machine and the journal whose
    // paths lie inside it.
    auto machine = platform::emulated::EmulatedMachine::open(dir / "machine", "tester").value();
    auto system = std::make_shared<platform::emulated::EmulatedSystem>(machine);
    auto journal = std::make_shared<recovery::RecoveryJournal>(dir / "journal.json");
    const TweakEngine engine(tweak_catalogue(), system, journal);

    // In the first case four ids shrink to two known ones, sorted although given in reverse, and
    // power.cpu_min_100, which the catalogue lacks, counts as 1. Five copies of it still count as
    // 1.
    const struct {
        std::vector<std::string> ids;
        std::vector<std::string> known;
        std::uint64_t unknown;
    } cases[] = {
        {{"visual.disable_fades", "power.high_performance", "visual.disable_fades", "power.cpu_min_100"},
         {"power.high_performance", "visual.disable_fades"},
         1},
        {{"power.cpu_min_100", "power.cpu_min_100", "power.cpu_min_100", "power.cpu_min_100",
          "power.cpu_min_100"},
         {},
         1},
        {{"visual.disable_fades", "visual.disable_fades", "visual.disable_fades"},
         {"visual.disable_fades"},
         0},
        {{}, {}, 0},
        // Case counts: an id spelt otherwise is not the catalogue's.
        {{"Visual.disable_fades"}, {}, 1},
    };
    for (const auto& c : cases) {
        // The folder sub is never created: the path is only taken apart for its last component,
        // and no file has to exist.
        const auto result = known_backup_tweaks(dir / "sub" / "My backup.json", c.ids, engine);
        EXPECT_EQ(result.file, "My backup.json");
        EXPECT_EQ(result.tweaks, c.known);
        EXPECT_EQ(result.unknown, c.unknown);
    }
    // The path / has no last component, so file becomes an empty string while the ids are filtered
    // as usual.
    EXPECT_EQ(json::dump_compact(json::to_json(known_backup_tweaks("/", {"visual.disable_fades"}, engine))),
              R"({"file":"","tweaks":["visual.disable_fades"],"unknown":0})");
}

}  // namespace
}  // namespace veltra::optimizer
