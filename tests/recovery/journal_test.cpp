/*
 * Checks that the recovery journal in memory and its JSON file stay the same list through
 * recording, status changes, replacement, loading, pruning and a killed process. A test makes
 * changes through a RecoveryJournal, then reads the file back, either by the plain JSON reader or
 * by RecoveryJournal::load. The two routes differ: the first reports a bad file as a test failure,
 * while load keeps what it can and renames the bad file. Entries are compared whole, so a
 * difference in a time, message or backup value shows too. Tests that use files work in a
 * temporary folder of their own, so file names and counts there can be checked exactly.
 */
#include "recovery/journal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "base/json.h"
#include "support/temp_dir.h"

namespace veltra::recovery {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Builds a change with one registry item whose previous value is absent and whose applied value is
// the number 1. Two calls with the same id compare equal, which lets tests check a stored change
// against a fresh one.
Change tweak_change(std::string id) {
    sys::SettingTarget target = sys::RegistryTarget{sys::RegHive::CurrentUser, "Software\\Test", "Value"};
    BackupItem item{target, sys::RegistrySettingValue{},
                    sys::RegistrySettingValue{sys::RegValue{sys::RegDword{1}}}};
    return SettingsChange{TweakSource{std::move(id)}, {item}};
}

// A change without items, for tests where just its kind matters. It carries no tweak id, so a
// search by tweak must pass over it.
Change power_plan_change() {
    return SettingsChange{PowerPlanSource{}, {}};
}

// Reads the file without RecoveryJournal::load, which would rename a damaged file and carry on.
// The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<JournalEntry> read_file(const fs::path& path) {
    auto parsed = json::parse_strict(read_text(path));
    EXPECT_TRUE(parsed);
    auto entries = json::read_journal_entries(*parsed);
    EXPECT_TRUE(entries) << (entries ? "" : entries.error().detail());
    return entries ? *entries : std::vector<JournalEntry>{};
}

TEST(RecoveryJournalTest, RecordsPendingEntriesAndSavesEveryChange) {
    TempDir dir;
    RecoveryJournal journal(dir / "recovery-journal.json");
    auto first = journal.record_journal_change("First", tweak_change("a.b"), std::nullopt, false);
    auto second = journal.record_journal_change("Second", power_plan_change(), "optimize:1", true);
    ASSERT_TRUE(first && second);

    auto stored = read_file(journal.path());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, *first);
    EXPECT_EQ(stored[0].status, JournalStatus::Pending);
    // Both times are taken once at recording, so an entry whose status never changed has equal
    // times.
    EXPECT_EQ(stored[0].created_at, stored[0].updated_at);
    EXPECT_FALSE(stored[0].message);
    EXPECT_EQ(stored[1].group_id, "optimize:1");
    EXPECT_TRUE(stored[1].temporary);
    // Whole equality includes the times, so the list in memory may not hold a finer time than the
    // file can give back.
    EXPECT_EQ(stored, journal.entries());

    // The message "done" is set first so that the next call, which passes none, has something to
    // clear.
    ASSERT_TRUE(journal.set_entry_status(*first, JournalStatus::Applied, "done"));
    ASSERT_TRUE(journal.set_entry_status(*first, JournalStatus::Reverted, std::nullopt));
    stored = read_file(journal.path());
    EXPECT_EQ(stored[0].status, JournalStatus::Reverted);
    EXPECT_FALSE(stored[0].message) << "no message clears the old one";
    EXPECT_GE(stored[0].updated_at, stored[0].created_at);

    // Replacing the change must leave the rest of the entry alone. The status is checked below
    // because a replacement that reset or advanced it would mislead a later revert.
    ASSERT_TRUE(journal.replace_entry_change(*second, tweak_change("x.y")));
    EXPECT_EQ(read_file(journal.path())[1].change, tweak_change("x.y"));
    EXPECT_EQ(read_file(journal.path())[1].status, JournalStatus::Pending);
}

// The file is what the library's own pretty dump of the whole list gives, after every kind of
// change: only changed entries are written again, so a stale piece would show here.
TEST(RecoveryJournalTest, TheFileIsTheWholeListDumpedAfterEveryKindOfChange) {
    TempDir dir;
    // The description gathers what JSON text has to treat specially: two-byte and three-byte UTF-8
    // characters, a backslash, a newline, a tab, a control character and a byte that is not valid
    // UTF-8. The group id adds quotes.
    JournalEntry loaded{.id = "loaded",
                        .created_at = UtcTime{},
                        .updated_at = UtcTime{},
                        .group_id = "g\"1\"",
                        .temporary = false,
                        .description = "caf\xc3\xa9 \xe2\x82\xac \\ \n\t\x01 and a broken \xff byte",
                        .change = tweak_change("a.b"),
                        .status = JournalStatus::Applied,
                        .message = std::nullopt};
    RecoveryJournal journal(dir / "recovery-journal.json", {loaded});
    // Dumps the current list anew at each call, so it follows the journal from step to step. The
    // replace handler is needed for the broken byte: the library's default handler throws on
    // invalid UTF-8.
    const auto expected = [&] {
        return json::journal_entries_to_json(journal.entries())
            .dump(2, ' ', false, json::Json::error_handler_t::replace);
    };
    auto first = journal.record_journal_change("First", power_plan_change(), std::nullopt, true);
    ASSERT_TRUE(first);
    EXPECT_EQ(read_text(journal.path()), expected()) << "the first save writes every entry";

    using Step = std::function<bool()>;
    // The steps build on each other, so their order matters. After "record" there are three
    // entries: the loaded one is applied and the other two are pending. The loaded one then
    // becomes reverted and the first becomes applied, so exactly one applied entry is left for the
    // last step.
    const std::pair<const char*, Step> steps[] = {
        {"record",
         [&] {
             return journal.record_journal_change("Second", tweak_change("c.d"), "g", false).has_value();
         }},
        {"status of the loaded entry",
         [&] { return journal.set_entry_status("loaded", JournalStatus::Reverted, "undone").has_value(); }},
        {"status of the first",
         [&] { return journal.set_entry_status(*first, JournalStatus::Applied, std::nullopt).has_value(); }},
        {"change replaced",
         [&] { return journal.replace_entry_change(*first, tweak_change("e.f")).has_value(); }},
        {"applied ones set",
         [&] {
             // The predicate accepts every entry it is given, so a count of 1 out of three entries
             // shows that the status filter lies in the method and not in the predicate.
             return journal.set_applied_entries_status([](const JournalEntry&) { return true; },
                                                       JournalStatus::Failed, "gone") == std::size_t{1};
         }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        // Stops at the first failing step, since later ones rely on the statuses it should have
        // set.
        ASSERT_TRUE(step());
        // Compared whole, shown from the first difference: a diff of the full files is slow.
        const std::string written = read_text(journal.path()), dumped = expected();
        // The form of mismatch with both ends stops at the shorter text. The position is therefore
        // at most the length of either, and substr accepts it even when one text is a prefix of
        // the other.
        const auto at = std::mismatch(written.begin(), written.end(), dumped.begin(), dumped.end()).first -
                        written.begin();
        EXPECT_TRUE(written == dumped) << "from byte " << at << ": " << written.substr(at, 80)
                                       << "\n instead of: " << dumped.substr(at, 80);
    }
}

// A file the fast reader leaves to the library half way through is read again from the start:
// every entry once.
TEST(RecoveryJournalTest, AFileReadTwiceOverKeepsEachEntryOnce) {
    TempDir dir;
    RecoveryJournal written(dir / "recovery-journal.json");
    ASSERT_TRUE(written.record_journal_change("First", tweak_change("a.b"), std::nullopt, false));
    ASSERT_TRUE(written.record_journal_change("Second", power_plan_change(), std::nullopt, false));
    // The text is edited through the parsed document. The odd key goes into the second entry, so
    // the first has already been read when the reader reaches it.
    auto document = json::parse_strict(read_text(written.path()));
    ASSERT_TRUE(document);
    (*document)[1]["unknownTiny"] = 0;  // a key the reader skips
    std::string text = json::dump_pretty(*document);
    // Relies on the pretty dump putting one space after the colon. The assertion below catches a
    // change of that layout before the replacement.
    const auto at = text.find("\"unknownTiny\": 0");
    ASSERT_NE(at, std::string::npos);
    // The 16 characters are the quoted key (13), the colon, the space and the 0. The new number,
    // 1e-400, is valid JSON but smaller than the smallest positive double.
    text.replace(at, 16, "\"unknownTiny\": 1e-400");
    write_text(written.path(), text);

    auto loaded = RecoveryJournal::load(written.path());
    // If the entries from the first pass were kept when reading starts again, "First" would be
    // here twice and the lists would differ.
    EXPECT_EQ(loaded->entries(), written.entries());
    EXPECT_TRUE(fs::exists(written.path())) << "nothing was set aside";
}

TEST(RecoveryJournalTest, UnknownIdsAreNotFoundAndSaveNothing) {
    TempDir dir;
    RecoveryJournal journal(dir / "recovery-journal.json");
    auto status = journal.set_entry_status("nope", JournalStatus::Applied, std::nullopt);
    ASSERT_FALSE(status);
    EXPECT_EQ(app_error_message(status.error()), "Not found: journal entry nope");
    EXPECT_FALSE(journal.replace_entry_change("nope", power_plan_change()));
    // The folder is still empty because neither creating a journal nor a refused change writes the
    // file.
    EXPECT_TRUE(dir.names().empty());
}

TEST(RecoveryJournalTest, AFailedSaveRefusesTheChangeAndKeepsTheList) {
    TempDir dir;
    write_text(dir / "blocker", "a file where the data folder should be");
    // A regular file stands where the parent folder is needed, so the folder cannot be made and
    // the save must fail.
    RecoveryJournal journal(dir / "blocker" / "recovery-journal.json");
    auto id = journal.record_journal_change("Change", tweak_change("a.b"), std::nullopt, false);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind(), ErrorKind::Other);
    EXPECT_TRUE(id.error().detail().starts_with(
        "Could not write the recovery journal, no change was made: File error: "))
        << id.error().detail();
    // The new entry must not stay in memory after the failed save, or the journal would list a
    // change that the caller was told not to make.
    EXPECT_TRUE(journal.entries().empty());
}

TEST(RecoveryJournalTest, FindsTheNewestActiveEntryOfATweakOnly) {
    TempDir dir;
    RecoveryJournal journal(dir / "recovery-journal.json");
    auto older = *journal.record_journal_change("Old", tweak_change("t.one"), std::nullopt, false);
    auto newer = *journal.record_journal_change("New", tweak_change("t.one"), std::nullopt, false);
    auto other = *journal.record_journal_change("Other", tweak_change("t.two"), std::nullopt, false);
    auto plan = *journal.record_journal_change("Plan", power_plan_change(), std::nullopt, false);
    // "Other" is left out and stays pending. The plan entry is applied and newer than both "t.one"
    // entries, so the search has to skip it by its source.
    for (const auto& id : {older, newer, plan})
        ASSERT_TRUE(journal.set_entry_status(id, JournalStatus::Applied, {}));

    EXPECT_EQ(journal.find_active_tweak_entry("t.one")->id, newer);
    EXPECT_FALSE(journal.find_active_tweak_entry("t.two")) << "pending is not active";
    // "t.on" is a prefix of "t.one": ids must match as a whole.
    EXPECT_FALSE(journal.find_active_tweak_entry("t.on"));
    ASSERT_TRUE(journal.set_entry_status(newer, JournalStatus::Reverted, {}));
    // With the newest one reverted, the search falls back to the older entry of the same tweak,
    // which is still applied.
    EXPECT_EQ(journal.find_active_tweak_entry("t.one")->id, older);
    EXPECT_EQ(journal.list_entries_with_status(JournalStatus::Applied).size(), 2u);
    EXPECT_EQ(journal.list_entries_with_status(JournalStatus::Pending).front().id, other);
}

TEST(RecoveryJournalTest, SavingAnEmptyJournalWritesTwoBrackets) {
    TempDir dir;
    ASSERT_TRUE(save_journal(dir / "recovery-journal.json", {}));
    EXPECT_EQ(read_text(dir / "recovery-journal.json"), "[]");
    EXPECT_TRUE(RecoveryJournal::load(dir / "recovery-journal.json")->entries().empty());
}

TEST(RecoveryJournalTest, OneDamagedEntryKeepsTheOthersAndSetsTheFileAside) {
    TempDir dir;
    RecoveryJournal journal(dir / "recovery-journal.json");
    auto keep1 = *journal.record_journal_change("Keep 1", tweak_change("a.b"), std::nullopt, false);
    auto keep2 = *journal.record_journal_change("Keep 2", tweak_change("c.d"), std::nullopt, false);
    ASSERT_TRUE(journal.set_entry_status(keep2, JournalStatus::Applied, {}));
    // Damage the middle of three entries: its status name is not one of ours.
    auto text = read_text(journal.path());
    auto json = *json::parse_strict(text);
    // The list is now keep1, a copy of keep1, keep2. Damage in the middle shows that reading goes
    // on after a bad entry.
    json.insert(json.begin() + 1, json[0]);
    // Stored status names begin with a small letter, so the capital makes this name unknown.
    json[1]["status"] = "Applied";
    write_text(journal.path(), json::dump_pretty(json));
    const std::string damaged_text = read_text(journal.path());

    auto loaded = RecoveryJournal::load(journal.path());
    ASSERT_EQ(loaded->entries().size(), 2u);
    EXPECT_EQ(loaded->entries()[0].id, keep1);
    EXPECT_EQ(loaded->entries()[1].id, keep2);
    EXPECT_EQ(loaded->entries()[1].status, JournalStatus::Applied);
    auto names = dir.names();
    // One name means that load moved the damaged file and did not write a new one with the
    // surviving entries.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("recovery-journal.json.corrupt-"));
    EXPECT_EQ(read_text(dir / names[0]), damaged_text) << "the damaged entry is kept for the user";
}

TEST(RecoveryJournalTest, UnparsableOrNonArrayFilesGiveAnEmptyJournal) {
    // The texts include an array cut short and two valid JSON values that are not arrays. None of
    // them has entries to save.
    for (const char* text : {"[{", "{}", "\"x\"", ""}) {
        TempDir dir;
        write_text(dir / "recovery-journal.json", text);
        EXPECT_TRUE(RecoveryJournal::load(dir / "recovery-journal.json")->entries().empty()) << text;
        EXPECT_EQ(dir.names().size(), 1u);
        // The one file left has another name, so the content was set aside, not deleted or left to
        // be overwritten.
        EXPECT_NE(dir.names()[0], "recovery-journal.json") << text;
    }
}

// Makes an entry whose times are both the given one, so pruning tests control its age directly.
JournalEntry entry_with(JournalStatus status, UtcTime updated, std::string id) {
    return JournalEntry{.id = std::move(id),
                        .created_at = updated,
                        .updated_at = updated,
                        .group_id = std::nullopt,
                        .temporary = false,
                        .description = "d",
                        .change = power_plan_change(),
                        .status = status,
                        .message = std::nullopt};
}

// A long journal is read in parts at once; it must load just as a short one, also when an
// entry late in the file is damaged or the file only parses whole.
TEST(RecoveryJournalTest, ALongJournalLoadsAsAShortOne) {
    // Ids and times differ from entry to entry, so parts joined in the wrong order would fail the
    // comparison.
    std::vector<JournalEntry> entries;
    for (int i = 0; i < 2000; ++i) {
        auto entry =
            entry_with(JournalStatus::Reverted, UtcTime{} + std::chrono::seconds(i), fmt::format("e-{}", i));
        entry.change = tweak_change("a.b");
        entries.push_back(std::move(entry));
    }
    std::vector<JournalEntry> without_damaged = entries;
    without_damaged.erase(without_damaged.begin() + 1900);
    std::string intact = json::dump_pretty(json::journal_entries_to_json(entries));
    // Guards the premise of the test: the text must exceed 524288 bytes, which for 2000 entries is
    // a little over 262 bytes each. Smaller entries would need a higher count.
    ASSERT_GT(intact.size(), 512u * 1024);
    std::string damaged = intact, duplicated = intact;
    // The inner find locates entry 1900 and the outer one takes the next status after it, so just
    // that entry is damaged. The quotes count in the lengths: "reverted" is 10 characters.
    damaged.replace(damaged.find("\"reverted\"", damaged.find("\"e-1900\"")), 10, "\"Reverted\"");
    // Turning the key "temporary" into a second "id" breaks a rule of the whole text and not of
    // one entry. That is why the expected list is empty here, while the unknown status name costs
    // a single entry.
    duplicated.replace(duplicated.find("\"temporary\"", duplicated.find("\"e-1900\"")), 11, "\"id\"");
    const struct {
        const char* name;
        std::string text;
        std::vector<JournalEntry> loaded;
        bool set_aside;
    } cases[] = {
        {"intact", intact, entries, false},
        {"one damaged entry", damaged, without_damaged, true},
        {"a key given twice", duplicated, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_text(dir / "recovery-journal.json", c.text);
        EXPECT_EQ(RecoveryJournal::load(dir / "recovery-journal.json")->entries(), c.loaded);
        const auto names = dir.names();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].starts_with("recovery-journal.json.corrupt-"), c.set_aside) << names[0];
    }
}

TEST(PruneJournalTest, DropsOldFinishedEntriesThenTheOldestFinishedAboveTheCap) {
    using namespace std::chrono;
    const UtcTime now = sys_days(2026y / 12 / 31) + hours(12);
    // 5'184'000 seconds are 60 days, so the cutoff is noon on 1 November 2026.
    const UtcTime cutoff = now - seconds(5'184'000);

    // One second before the cutoff is dropped and exactly at it is kept. Applied and pending
    // entries stay even a year old, since they may still have to be undone or settled.
    std::vector<JournalEntry> entries{
        entry_with(JournalStatus::Reverted, cutoff - seconds(1), "old-reverted"),
        entry_with(JournalStatus::Expired, cutoff, "at-cutoff"),
        entry_with(JournalStatus::Applied, now - days(365), "old-applied"),
        entry_with(JournalStatus::Pending, now - days(365), "old-pending"),
    };
    prune_journal_entries(entries, now);
    std::vector<std::string> ids;
    for (auto& e : entries)
        ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"at-cutoff", "old-applied", "old-pending"}));

    struct Case {
        int finished;
        int active;
        std::size_t kept;
    };
    // The cap is 3000, but only finished entries may go. 3500 finished lose 500, while 3500 active
    // all stay. 50 finished and 3050 active are 100 too many, yet just the 50 can go, leaving
    // 3050. With 100 and 3000, all the finished go.
    for (auto c : {Case{3500, 0, 3000}, Case{0, 3500, 3500}, Case{50, 3050, 3050}, Case{100, 3000, 3000}}) {
        std::vector<JournalEntry> many;
        // A lower index means an older entry: f0 is 3500 seconds old in the first case and f3499
        // one second. All are far younger than 60 days, so the cap alone decides, and f0 to f499
        // go.
        for (int i = 0; i < c.finished; ++i)
            many.push_back(
                entry_with(JournalStatus::Failed, now - seconds(c.finished - i), fmt::format("f{}", i)));
        for (int i = 0; i < c.active; ++i)
            many.push_back(entry_with(JournalStatus::Applied, now, "a"));
        prune_journal_entries(many, now);
        EXPECT_EQ(many.size(), c.kept);
        if (c.finished == 3500) {
            EXPECT_EQ(many.front().id, "f500") << "the newest 3000 stay, in stored order";
        }
    }
}

// A child records a change, makes it, and is killed before it can mark the entry: the
// entry must still be there, pending, for the next start to settle.
TEST(RecoveryJournalCrashTest, AKillBetweenRecordAndStatusLeavesAPendingEntry) {
    TempDir dir;
    // The "data" folder does not exist yet, so the child's first save has to create it.
    const fs::path journal_path = dir / "data" / "recovery-journal.json";
    const fs::path changed = dir / "setting.txt";
    // Carries one byte from child to parent, to say that both the record and the change are done.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        RecoveryJournal journal(journal_path);
        auto id =
            journal.record_journal_change("Crash test", tweak_change("crash.test"), std::nullopt, false);
        // The child leaves through _exit on every path, so neither the test framework's shutdown
        // nor the destructors inherited from the parent run in it.
        if (!id)
            _exit(1);
        write_text(changed, "new value");
        char byte = 1;
        // Sent after the record and the write, so the parent cannot kill the child too early.
        if (write(ready[1], &byte, 1) != 1)
            _exit(2);
        pause();  // killed here, before set_entry_status
        _exit(3);
    }
    // The parent must close its copy of the write end. Otherwise, if the child exited early, the
    // read below would wait forever instead of returning 0.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // SIGKILL cannot be caught, so the child gets no chance to flush or tidy up. What is found
    // later was already written when the record call returned.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // True if a signal ended the child; an exit with code 1, 2 or 3 would fail here.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto journal = RecoveryJournal::load(journal_path);
    auto pending = journal->list_entries_with_status(JournalStatus::Pending);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].description, "Crash test");
    EXPECT_EQ(pending[0].change, tweak_change("crash.test"));
    // The value did change although the entry is pending, so pending must not be read as "nothing
    // was done".
    EXPECT_EQ(read_text(changed), "new value");
}

}  // namespace
}  // namespace veltra::recovery
