/*
 * Checks how journal entries are read from JSON and written back. Text goes through
 * json::parse_strict and then the entry readers, and comes out again through to_json with the
 * pretty or compact writers, or through the direct text writers, which have to produce the same
 * bytes. A data file with examples of the change kinds, sources, backups and statuses anchors the
 * round trip, and decoded fields are compared as well. Other tests fix what the reader tolerates,
 * such as key order and unknown keys, and what it refuses, where one bad entry fails the whole
 * file.
 */
#include "recovery/journal_records.h"

#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace veltra::recovery {
namespace {

using json::Json;

// Binary mode keeps line endings as they are, which the byte-for-byte comparison needs. A file
// that cannot be opened yields an empty string, so callers have to check for that.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// TRY returns a syntax error at once, so malformed JSON and a badly formed record reach the test
// through the same Result.
Result<std::vector<JournalEntry>> parse_entries(std::string_view text) {
    auto v = TRY(json::parse_strict(text));
    return json::read_journal_entries(v);
}

Result<JournalEntry> parse_entry(std::string_view text) {
    auto v = TRY(json::parse_strict(text));
    return json::read_journal_entry(v);
}

// An entry that was read by mistake becomes an error of kind Other, so a test that expects
// DataFormat fails with the text "was read" and needs no separate branch for success.
template <class T>
AppError error_of(const Result<T>& r) {
    return r ? AppError::other("was read") : r.error();
}

UtcTime at(std::string_view text) {
    return parse_rfc3339(text).value();
}

// The half second between the two times shows how fractions are written. group_id and message stay
// unset, so they come out as null.
JournalEntry priority_entry() {
    JournalEntry e;
    e.id = "0b6f3d0e-3c1a-4d55-9a51-1f0b7a1c2d08";
    e.created_at = at("2024-05-01T10:04:00Z");
    e.updated_at = at("2024-05-01T10:04:00.5Z");
    e.description = "Set chrome.exe priority to Below normal";
    e.change = ProcessPriorityChange{42, 133590240000000000ull, "chrome.exe", sys::PriorityClass::Normal,
                                     sys::PriorityClass::BelowNormal};
    e.status = JournalStatus::Applied;
    return e;
}

// The journal text of one entry whose change is `change`, with `extra` keys inserted at the front.
std::string entry_with_change(std::string_view change, std::string_view extra = "") {
    // Doubled braces are literal braces to fmt. `extra` is pasted straight before "id", so it has
    // to end with its own comma. groupId and message are left out on purpose, since both are
    // optional.
    return fmt::format(
        R"({{{}"id":"x","createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:00Z","temporary":false,)"
        R"("description":"d","change":{},"status":"applied"}})",
        extra, change);
}

// The file is read, written back and compared as text, so a change in key order, spacing, number
// form or enum spelling fails here.
TEST(JournalRecordsTest, GoldenFileReadsAndWritesBackByteForByte) {
    const std::string path = std::string(VELTRA_TEST_DATA) + "/journal/every-change-kind.json";
    const std::string text = read_text(path);
    // Without this, a wrong path would show up as a confusing parse error instead of naming the
    // file.
    ASSERT_FALSE(text.empty()) << path;
    auto entries = parse_entries(text);
    ASSERT_TRUE(entries) << entries.error().detail();
    EXPECT_EQ(json::dump_pretty(json::journal_entries_to_json(*entries)), text);
    // The texts the journal's save and its list reply write without a document, entry by entry.
    for (const auto& e : *entries) {
        // A stored entry is an element of the top-level array, so the reference text is written at
        // nesting level 1 to get matching indentation.
        std::string from_document;
        json::TextWriter(from_document, json::Layout::Pretty, 1).value(json::to_json(e));
        EXPECT_EQ(json::journal_entry_store_text(e), from_document) << e.id;
        EXPECT_EQ(json::journal_list_text({&e}), "[" + json::dump_compact(json::to_json(e)) + "]") << e.id;
    }
    // The list writer takes pointers, so `entries` has to stay alive and unmoved until the text is
    // made. The one-entry check above covers the brackets, and this one adds the separators
    // between entries.
    std::vector<const JournalEntry*> all;
    for (const auto& e : *entries)
        all.push_back(&e);
    EXPECT_EQ(json::journal_list_text(all), json::dump_compact(json::journal_entries_to_json(*entries)));

    // The file holds every change kind, source and backup type, so the check above covers them all.
    std::set<ChangeKind> kinds;
    std::set<ChangeSourceType> sources;
    std::set<StartupBackupType> backups;
    std::set<JournalStatus> statuses;
    for (const auto& e : *entries) {
        kinds.insert(change_kind(e.change));
        statuses.insert(e.status);
        // Sources exist just on settings changes and backups just on disabled startup items, so
        // the other kinds add nothing to these two sets.
        if (const auto* s = std::get_if<SettingsChange>(&e.change))
            sources.insert(change_source_type(s->source));
        if (const auto* s = std::get_if<StartupDisabledChange>(&e.change))
            backups.insert(startup_backup_type(s->backup));
    }
    // These are counts of distinct values found in the file. Adding a kind, source, backup type or
    // status calls for an example in the data file and a higher number here.
    EXPECT_EQ(kinds.size(), 5u);
    EXPECT_EQ(sources.size(), 3u);
    EXPECT_EQ(backups.size(), 3u);
    EXPECT_EQ(statuses.size(), 6u);

    // A few decoded fields, so that a reader and writer that agree on a wrong meaning still fail.
    ASSERT_EQ(entries->size(), 10u);
    // The indexes below follow the order of the file, so a new example put in the middle shifts
    // them.
    const auto& tweak = std::get<SettingsChange>((*entries)[0].change);
    EXPECT_EQ(tweak.source, ChangeSource{TweakSource{"explorer.show_extensions"}});
    ASSERT_EQ(tweak.items.size(), 9u);
    EXPECT_EQ(tweak.items[0].previous, sys::SettingValue{sys::RegistrySettingValue{}});
    // 2147483648 does not fit an int, so the lowest int is spelled as -2147483647 - 1. It checks
    // that the extreme negative value survives the round trip.
    EXPECT_EQ(tweak.items[4].applied,
              (sys::SettingValue{sys::SpiSettingValue{sys::SpiMouse{{0, 0, -2147483647 - 1}}}}));
    EXPECT_EQ((*entries)[0].group_id, "optimize:5d1c2b9e-8f3a-4e61-a0d7-6b2c9e4f1a10");
    // A difference of 125 ms shows that fractions of a second are read and not cut off.
    EXPECT_EQ((*entries)[0].updated_at - (*entries)[0].created_at, std::chrono::milliseconds(125));
    EXPECT_EQ(std::get<SettingsChange>((*entries)[2].change).source,
              ChangeSource{GpuPreferenceSource{"C:\\Games\\Game\\game.exe"}});
    EXPECT_TRUE((*entries)[2].temporary);
    EXPECT_EQ(std::get<SettingsChange>((*entries)[3].change).items.size(), 0u);
    EXPECT_EQ(std::get<StartupDisabledChange>((*entries)[6].change).backup,
              (StartupBackup{MachineStartupBackup{sys::RegView::Wow64, "Agent"}}));
    const auto& priority = std::get<ProcessPriorityChange>((*entries)[7].change);
    // This is the largest 32-bit unsigned number, the upper edge for a pid. One more is refused in
    // RefusesEntriesThatCannotBeUndone.
    EXPECT_EQ(priority.pid, 4294967295u);
    EXPECT_EQ(priority.start_time, 133590240000000000ull);
    EXPECT_EQ(priority.original, sys::PriorityClass::Normal);
    EXPECT_EQ(priority.applied, sys::PriorityClass::BelowNormal);
    EXPECT_EQ(std::get<WorkingSetLimitChange>((*entries)[8].change).previous,
              (sys::WorkingSetState{204800, 1413120, 0}));
    // This is the largest 64-bit unsigned number. It fits neither a signed 64-bit integer nor a
    // double exactly, so the value has to stay unsigned from parsing to writing.
    EXPECT_EQ(std::get<CommitLimitChange>((*entries)[9].change).max_bytes, 18446744073709551615ull);
    EXPECT_EQ((*entries)[9].message, "The process has exited.");
    EXPECT_EQ((*entries)[1].group_id, std::nullopt);
}

TEST(JournalRecordsTest, WritesTheCompactReplyForm) {
    // The whole text is compared because key order is part of the form. Unset optional members are
    // written as null rather than left out, .5 of a second becomes .500, and enum values are in
    // camel case.
    EXPECT_EQ(json::dump_compact(json::to_json(priority_entry())),
              R"({"id":"0b6f3d0e-3c1a-4d55-9a51-1f0b7a1c2d08","createdAt":"2024-05-01T10:04:00Z",)"
              R"("updatedAt":"2024-05-01T10:04:00.500Z","groupId":null,"temporary":false,)"
              R"("description":"Set chrome.exe priority to Below normal","change":{"kind":"processPriority",)"
              R"("pid":42,"startTime":133590240000000000,"exeName":"chrome.exe","original":"normal",)"
              R"("applied":"belowNormal"},"status":"applied","message":null})");

    // The guids "a" and "b" pass through as plain text, as writing does not check their form.
    SettingsChange plan{
        PowerPlanSource{},
        {BackupItem{sys::ActivePowerSchemeTarget{}, sys::PowerSchemeValue{"a"}, sys::PowerSchemeValue{"b"}}}};
    EXPECT_EQ(
        json::dump_compact(json::to_json(Change{plan})),
        R"({"kind":"settings","source":{"type":"powerPlan"},"items":[{"target":{"type":"activePowerScheme"},)"
        R"("previous":{"type":"powerScheme","guid":"a"},"applied":{"type":"powerScheme","guid":"b"}}]})");
    // exe_path has an underscore while keys such as exeName and originalPath are in camel case.
    // The reader insists on this spelling too: exePath is refused below as a missing exe_path, so
    // a renamed key would make stored journals unreadable.
    EXPECT_EQ(json::dump_compact(json::to_json(ChangeSource{GpuPreferenceSource{"C:\\g.exe"}})),
              R"({"type":"gpuPreference","exe_path":"C:\\g.exe"})");
    EXPECT_EQ(json::dump_compact(json::to_json(StartupBackup{FileStartupBackup{"C:\\a.lnk", "C:\\b"}})),
              R"({"type":"file","originalPath":"C:\\a.lnk","storedPath":"C:\\b"})");
}

TEST(JournalRecordsTest, EmptyJournalIsAnEmptyArray) {
    // Even the pretty form of an empty journal is the bare pair of brackets, without a line break
    // inside.
    EXPECT_EQ(json::dump_pretty(json::journal_entries_to_json({})), "[]");
    auto entries = parse_entries("[]");
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

TEST(JournalRecordsTest, ReadsWhatOtherWritersMayVary) {
    const std::string settings =
        R"({"source":{"id":"t.x","type":"tweak"},"items":[],"kind":"settings"})";  // tags last
    // The unknown key holds nested arrays and objects, so the reader has to skip a whole value and
    // not just a simple one.
    auto e = parse_entry(entry_with_change(settings, R"("future":{"a":[1,{"b":null}]},)"));
    ASSERT_TRUE(e) << e.error().detail();
    EXPECT_EQ(e->change, (Change{SettingsChange{TweakSource{"t.x"}, {}}}));
    EXPECT_EQ(e->group_id, std::nullopt);
    EXPECT_EQ(e->message, std::nullopt);
    // Missing optional keys come back as null; unknown keys are dropped.
    EXPECT_EQ(
        json::dump_compact(json::to_json(*e)),
        R"({"id":"x","createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:00Z","groupId":null,)"
        R"("temporary":false,"description":"d","change":{"kind":"settings","source":{"type":"tweak",)"
        R"("id":"t.x"},"items":[]},"status":"applied","message":null})");

    // The kind decides how the rest of an object is read, yet it may come after the data it
    // governs, and the same goes for the type inside the backup. Both orders have to give equal
    // entries, and the unknown "extra" key in the backup is ignored.
    auto kind_first = parse_entry(entry_with_change(R"({"kind":"startupDisabled","backup":{"type":"machine",)"
                                                    R"("view":"native","name":"A"}})"));
    auto kind_last = parse_entry(entry_with_change(R"({"backup":{"name":"A","extra":0,"view":"native",)"
                                                   R"("type":"machine"},"kind":"startupDisabled"})"));
    ASSERT_TRUE(kind_first && kind_last);
    EXPECT_EQ(*kind_first, *kind_last);

    // Explicit nulls for groupId and message are accepted just like missing keys.
    auto rolled_back =
        parse_entry(R"({"id":"x","createdAt":"2024-05-01T10:00:00Z","updatedAt":)"
                    R"("2024-05-01T10:00:00Z","groupId":null,"temporary":true,"description":"d",)"
                    R"("change":{"kind":"commitLimit","pid":1,"startTime":2,"exeName":"e",)"
                    R"("maxBytes":3},"status":"rolledBack","message":null})");
    ASSERT_TRUE(rolled_back) << rolled_back.error().detail();
    EXPECT_EQ(rolled_back->status, JournalStatus::RolledBack);
}

// An entry that was read with a guessed or defaulted member could later restore the wrong value,
// so a missing, mistyped, unknown or repeated member is an error and not a default.
TEST(JournalRecordsTest, RefusesEntriesThatCannotBeUndone) {
    struct Case {
        std::string text;
        const char* message;  // start of the error text
    };
    // This start has the id and both times but none of the other required keys, so a row can leave
    // out or damage exactly one of them.
    const std::string base_start =
        R"({"id":"x","createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:00Z",)";
    const std::string commit = R"({"kind":"commitLimit","pid":1,"startTime":2,"exeName":"e","maxBytes":3})";
    // Enum names are matched with their exact case, so "Settings" and "Normal" are unknown.
    // Numbers have to fit their type: 4294967296 is one above the largest u32, and -2 is refused
    // for an unsigned start time. A repeated key is refused even when both values would be valid,
    // because neither could be preferred.
    const Case cases[] = {
        {entry_with_change(R"({"kind":"powerPlan","source":{"type":"powerPlan"},"items":[]})"),
         "unknown variant `powerPlan`"},
        {entry_with_change(R"({"kind":"Settings","source":{"type":"powerPlan"},"items":[]})"),
         "unknown variant `Settings`"},
        {entry_with_change(R"({"kind":"settings","source":{"type":"gpuPreference","exePath":"C:\\g.exe"},)"
                           R"("items":[]})"),
         "missing field `exe_path`"},
        {entry_with_change(R"({"kind":"settings","source":{"type":"tweak"},"items":[]})"),
         "missing field `id`"},
        {entry_with_change(R"({"kind":"settings","source":{"type":"tweak","id":"t"}})"),
         "missing field `items`"},
        {entry_with_change(R"({"source":{"type":"tweak","id":"t"},"items":[]})"), "missing field `kind`"},
        {entry_with_change(R"({"kind":"settings","source":{"type":"tweak","id":"t"},"items":[{"target":)"
                           R"({"type":"activePowerScheme"},"previous":{"type":"powerScheme","guid":"a"}}]})"),
         "missing field `applied`"},
        // A damaged setting value deep inside an item fails the entry too.
        {entry_with_change(
             R"({"kind":"settings","source":{"type":"tweak","id":"t"},"items":[{"target":)"
             R"({"type":"spi","setting":"beep"},"previous":{"type":"spi","value":{"type":"bool",)"
             R"("data":1}},"applied":{"type":"spi","value":{"type":"bool","data":false}}}]})"),
         "invalid type: integer `1`"},
        {entry_with_change(R"({"kind":"startupDisabled","backup":{"type":"registry","hive":"currentUser",)"
                           R"("path":"p","name":"n"}})"),
         "missing field `value`"},
        {entry_with_change(
             R"({"kind":"startupDisabled","backup":{"type":"machine","view":"wow32","name":"n"}})"),
         "unknown variant `wow32`"},
        {entry_with_change(R"({"kind":"processPriority","pid":1,"startTime":2,"exeName":"e",)"
                           R"("original":"Normal","applied":"high"})"),
         "unknown variant `Normal`"},
        {entry_with_change(R"({"kind":"processPriority","pid":1,"startTime":2,"exeName":"e","original":2,)"
                           R"("applied":"high"})"),
         "invalid type: integer `2`"},
        {entry_with_change(
             R"({"kind":"commitLimit","pid":4294967296,"startTime":2,"exeName":"e","maxBytes":3})"),
         "invalid value: integer `4294967296`, expected u32"},
        {entry_with_change(R"({"kind":"commitLimit","pid":1,"startTime":-2,"exeName":"e","maxBytes":3})"),
         "invalid value: integer `-2`"},
        {entry_with_change(R"({"kind":"commitLimit","startTime":2,"exeName":"e","maxBytes":3})"),
         "missing field `pid`"},
        {entry_with_change(R"({"kind":"workingSetLimit","pid":1,"startTime":2,"exeName":"e","maxBytes":3,)"
                           R"("previous":{"min":1,"max":2}})"),
         "missing field `flags`"},
        {entry_with_change(
             R"({"kind":"commitLimit","pid":1,"pid":2,"startTime":2,"exeName":"e","maxBytes":3})"),
         "duplicate field `pid`"},
        // The entry's own keys.
        {base_start + R"("description":"d","change":)" + commit + R"(,"status":"applied"})",
         "missing field `temporary`"},
        {base_start + R"("temporary":null,"description":"d","change":)" + commit + R"(,"status":"applied"})",
         "invalid type: null"},
        {base_start + R"("temporary":false,"description":"d","change":)" + commit +
             R"(,"status":"RolledBack"})",
         "unknown variant `RolledBack`"},
        {base_start + R"("temporary":false,"description":"d","change":)" + commit + R"(,"status":3})",
         "invalid type: integer `3`"},
        {base_start + R"("temporary":false,"description":"d","change":)" + commit + "}",
         "missing field `status`"},
        {base_start + R"("temporary":false,"change":)" + commit + R"(,"status":"applied"})",
         "missing field `description`"},
        {base_start + R"("temporary":false,"description":"d","status":"applied"})", "missing field `change`"},
        {R"({"id":"x","createdAt":"2024-05-01T10:00:00Z","temporary":false,"description":"d","change":)" +
             commit + R"(,"status":"applied"})",
         "missing field `updatedAt`"},
        {R"({"id":"x","createdAt":"2024-05-01 noon","updatedAt":"2024-05-01T10:00:00Z","temporary":false,)"
         R"("description":"d","change":)" +
             commit + R"(,"status":"applied"})",
         "invalid date-time"},
        {base_start + R"("temporary":false,"description":"d","description":"e","change":)" + commit +
             R"(,"status":"applied"})",
         "duplicate field `description`"},
        {base_start + R"("groupId":5,"temporary":false,"description":"d","change":)" + commit +
             R"(,"status":"applied"})",
         "invalid type: integer `5`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto error = error_of(parse_entry(c.text));
        EXPECT_EQ(error.kind(), ErrorKind::DataFormat) << error.detail();
        // Just the start is compared, since the reader may add details such as the expected type
        // after it.
        EXPECT_TRUE(error.detail().starts_with(c.message)) << error.detail();
        // Inside a file, one bad entry fails the whole file.
        auto file = fmt::format("[{},{}]", json::dump_compact(json::to_json(priority_entry())), c.text);
        // The file starts with a valid entry, so this also shows that entries already read are not
        // returned on their own. The error is the same one as for the single entry, with no
        // position or prefix added.
        EXPECT_EQ(error_of(parse_entries(file)), error);
    }
}

TEST(JournalRecordsTest, FileMustBeAnArray) {
    // The text is a valid entry but without the enclosing array, so the file reader has to refuse
    // it by its outer type instead of accepting a journal of one.
    auto error = error_of(parse_entries(json::dump_compact(json::to_json(priority_entry()))));
    EXPECT_EQ(error.kind(), ErrorKind::DataFormat);
    EXPECT_TRUE(error.detail().starts_with("invalid type: map")) << error.detail();
}

TEST(JournalRecordsTest, TimesAreReadInAnyOffsetAndWrittenInUtc) {
    struct Case {
        const char* read;
        const char* written;
    };
    // The offset is removed before writing: 23:30 at -01:00 is 00:30 UTC on the next day.
    // Fractions are written with no digits or with three, six or nine, whichever is the shortest
    // that loses nothing: .000 disappears, .12 becomes .120 and .1234567 becomes .123456700. The
    // last row needs nanosecond precision to survive.
    const Case cases[] = {
        {"2024-05-01T12:00:00+02:00", "2024-05-01T10:00:00Z"},
        {"2024-05-01T23:30:00-01:00", "2024-05-02T00:30:00Z"},
        {"2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00.12Z", "2024-05-01T10:00:00.120Z"},
        {"2024-05-01T10:00:00.123400Z", "2024-05-01T10:00:00.123400Z"},
        {"2024-05-01T10:00:00.000001Z", "2024-05-01T10:00:00.000001Z"},
        {"2024-05-01T10:00:00.1234567Z", "2024-05-01T10:00:00.123456700Z"},
        {"2024-05-01T10:00:00.123456789+00:00", "2024-05-01T10:00:00.123456789Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.read);
        // Both times get the same text, so createdAt and updatedAt are shown to follow the same
        // rules.
        auto e = parse_entry(fmt::format(
            R"({{"id":"x","createdAt":"{}","updatedAt":"{}","temporary":false,"description":"d","change":)"
            R"({{"kind":"commitLimit","pid":1,"startTime":2,"exeName":"e","maxBytes":3}},"status":"applied"}})",
            c.read, c.read));
        ASSERT_TRUE(e) << e.error().detail();
        Json written = json::to_json(*e);
        EXPECT_EQ(written["createdAt"], c.written);
        EXPECT_EQ(written["updatedAt"], c.written);
    }
}

TEST(JournalRecordsTest, StatusDisplayNames) {
    // Display names start with a capital, unlike the stored form: RolledBack is shown to people,
    // while the journal holds rolledBack. The reader refuses the display form, so the two must not
    // be swapped.
    const std::pair<JournalStatus, const char*> cases[] = {
        {JournalStatus::Pending, "Pending"},   {JournalStatus::Applied, "Applied"},
        {JournalStatus::Reverted, "Reverted"}, {JournalStatus::RolledBack, "RolledBack"},
        {JournalStatus::Failed, "Failed"},     {JournalStatus::Expired, "Expired"},
    };
    for (const auto& [status, name] : cases)
        EXPECT_EQ(journal_status_display_name(status), name);
    EXPECT_EQ(json::enum_json(JournalStatus::RolledBack), Json("rolledBack"));
}

}  // namespace
}  // namespace veltra::recovery
