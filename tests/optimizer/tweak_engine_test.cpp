/*
 * Runs the tweak engine against an emulated Windows machine in a temporary directory and checks
 * what it reads, writes, journals and undoes. A typical test prepares the machine with direct
 * writes that bypass the engine, applies a tweak, compares the stored values and the journal
 * entry, then reverts and expects the starting values back. Engine and fixture share one system
 * and one journal, so a test can change a setting behind the engine's back or inject a failure.
 * The last tests check the text, merge and matching rules without that machine.
 */
#include "optimizer/tweak_engine.h"

#include <algorithm>
#include <array>
#include <barrier>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/emulated/emulated_machine.h"
#include "platform/emulated/emulated_system.h"
#include "platform/emulated/machine_state.h"
#include "recovery/apply.h"
#include "recovery/journal.h"
#include "support/fake_system.h"
#include "support/temp_dir.h"
#include "sys/setting_ops.h"

namespace veltra::optimizer {
namespace {

using json::Json;
using platform::emulated::EmulatedMachine;
using platform::emulated::EmulatedSystem;
using platform::emulated::Operation;
using platform::emulated::PowerState;
using recovery::JournalStatus;
using sys::RegDword;
using sys::RegHive;
using sys::RegSz;
using sys::SettingTarget;
using sys::SettingValue;
using ::testing::Contains;
using ::testing::Not;

constexpr std::string_view kAdvanced = R"(Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced)";
constexpr std::string_view kGpuPreferences = R"(Software\Microsoft\DirectX\UserGpuPreferences)";
// One string value under kGpuPreferences that holds a semicolon-separated list. Several tweaks
// each own a part of it, so a write must keep the parts it does not own.
constexpr std::string_view kGpuGlobal = "DirectXUserGlobalSettings";
constexpr std::string_view kLayoutToggle = R"(Keyboard Layout\Toggle)";

// Targets built here are always in the current user's hive; only set_build and snapshot touch the
// local machine hive.
SettingTarget reg_target(std::string_view path, std::string_view name) {
    return sys::RegistryTarget{RegHive::CurrentUser, std::string(path), std::string(name)};
}
SettingValue dword(std::uint32_t v) {
    return sys::RegistrySettingValue{RegDword{v}};
}
SettingValue sz(std::string text) {
    return sys::RegistrySettingValue{RegSz{std::move(text)}};
}
// A registry setting value with no data stands for a value that does not exist. Reading a missing
// value compares equal to this, and a revert that restores it deletes the value.
SettingValue absent() {
    return sys::RegistrySettingValue{};
}
SettingValue flags(std::uint32_t v) {
    return sys::SpiSettingValue{sys::SpiFlags{v}};
}
SettingValue scheme(std::string_view guid) {
    return sys::PowerSchemeValue{std::string(guid)};
}
// Names the Balanced plan outright, because the journal records a power setting with the plan it
// was changed on. These targets therefore fit only while Balanced is the active plan, as it is on
// a fresh emulated machine.
SettingTarget balanced_setting(sys::PowerSettingKind kind) {
    return sys::PowerSettingTarget{std::string(sys::kBalancedScheme), kind};
}

std::vector<std::string> ids_of(const std::vector<TweakInfo>& infos) {
    std::vector<std::string> ids;
    for (const auto& info : infos)
        ids.emplace_back(info.id);
    return ids;
}

// googletest builds a new fixture object for each test, so machine, journal and directory are not
// carried over between tests. Within one test they persist, and a loop over cases has to undo its
// own changes.
class TweakEngineTest : public ::testing::Test {
  public:
    // The order matters: the system wraps the opened machine, and the engine is built last because
    // it takes both the system and the journal. A failed ASSERT here makes googletest skip the
    // test body.
    void SetUp() override {
        auto opened = EmulatedMachine::open(dir / "machine", "tester");
        ASSERT_TRUE(opened) << app_error_message(opened.error());
        machine = *opened;
        system = std::make_shared<EmulatedSystem>(machine);
        journal = std::make_shared<recovery::RecoveryJournal>(dir / "recovery-journal.json");
        use_catalogue(tweak_catalogue());
    }

    // Replaces the engine but keeps the machine and the journal, so entries made before the switch
    // remain visible to the new engine. It passes on whatever system and journal point to at that
    // moment, so a test that swaps the journal must call this afterwards.
    void use_catalogue(std::vector<TweakDefinition> catalogue) {
        engine = std::make_unique<TweakEngine>(std::move(catalogue), system, journal);
    }

    // Catalogue entries by id, for tests whose listings need not read every tweak.
    void use_tweaks(std::initializer_list<std::string_view> ids) {
        std::vector<TweakDefinition> chosen;
        for (std::string_view id : ids)
            chosen.push_back(**optimizer::find_tweak(id));
        // The engine lists tweaks in the order the ids were given, which lets tests pick a listing
        // by position. The ids must exist in the catalogue, as the lookup above is dereferenced
        // unchecked.
        use_catalogue(std::move(chosen));
    }

    // The build is stored as decimal text in the registry, so changing it also changes what
    // snapshot returns. Take the snapshots to be compared under the same build. Zero stands for an
    // unknown build.
    void set_build(std::uint32_t build) {
        ASSERT_TRUE(system->write_raw_registry_value(RegHive::LocalMachine, sys::kBuildKeyPath,
                                                     sys::kBuildValueName,
                                                     sys::reg_value_to_data(RegSz{std::to_string(build)})));
        // Reads the build back through the system, since a value that did not parse would make the
        // build-dependent checks that follow meaningless. ASSERT in a helper leaves only the
        // helper; the calling test carries on with the failure recorded.
        ASSERT_EQ(system->build_number(), build);
    }

    // Writes straight to the system with no journal entry, which is how tests imitate a change
    // made by the user or another program.
    void put(const SettingTarget& target, const SettingValue& value) {
        auto written = recovery::write_target_value(*system, target, value);
        ASSERT_TRUE(written) << app_error_message(written.error());
    }

    // Uses EXPECT because googletest's ASSERT macros cannot be used in a function that returns a
    // value. The streamed message is evaluated only when the check fails, so error() is not asked
    // of a successful read.
    SettingValue value(const SettingTarget& target) const {
        auto read = sys::read_setting_value(*system, target);
        EXPECT_TRUE(read) << app_error_message(read.error());
        // A failed read comes back as a missing registry value. The failure recorded above is what
        // tells it from a value that is really missing.
        return read.value_or(absent());
    }

    TweakInfo info(std::string_view id) const {
        auto found = engine->tweak_info(id);
        EXPECT_TRUE(found) << app_error_message(found.error());
        // After a failure the caller gets an empty TweakInfo, so its later checks may fail as
        // well; the first recorded failure is the one to look at.
        return found.value_or(TweakInfo{});
    }

    // For applies that are expected to succeed, returning the id of the journal entry. Tests that
    // expect a refusal call the engine directly and inspect the error.
    std::string apply(std::string_view id) const {
        auto entry = engine->apply_tweak(id);
        EXPECT_TRUE(entry) << id << ": " << app_error_message(entry.error());
        return entry.value_or("");
    }

    // Reads the power state, lets the callback alter it and writes it back inside one machine
    // update. It goes around the engine and the journal, so nothing here can be reverted by a
    // tweak.
    void edit_power(const std::function<void(PowerState&)>& change) {
        auto edited = machine->update([&](Json& state) -> Result<> {
            // TRY leaves the lambda with the error when the state cannot be read, so change never
            // runs on a half-read state and nothing is written back.
            PowerState power = TRY(platform::emulated::read_power(state));
            change(power);
            platform::emulated::write_power(state, power);
            return {};
        });
        ASSERT_TRUE(edited) << app_error_message(edited.error());
    }

    // Every registry value (empty keys left out, since deleting a value keeps its key, as on
    // Windows), every system parameter and the whole power state.
    Json snapshot() const {
        auto taken = machine->read([](const Json& state) -> Result<Json> {
            Json out = Json::object();
            // Covers both hives because the comparison should also catch a write that landed
            // outside the current user's settings.
            for (RegHive hive : {RegHive::CurrentUser, RegHive::LocalMachine}) {
                const auto keys = TRY(platform::emulated::read_hive(state, hive));
                for (const auto& key : keys.keys)
                    for (const auto& v : key.values)
                        out[fmt::format("{}\\{}\\{}", json::enum_name(hive), key.path, v.name)] =
                            Json{{"type", v.data.type}, {"bytes", v.data.bytes}};
            }
            // A section that does not exist is stored as null rather than skipped, so one that
            // appears between two snapshots makes them differ.
            for (std::string_view section : {"systemParameters", "power"})
                out[std::string(section)] = state.contains(section) ? state.at(section) : Json();
            return out;
        });
        EXPECT_TRUE(taken) << app_error_message(taken.error());
        return taken.value_or(Json());
    }

    // Declared first and so destroyed last, after the machine and the journal that were opened on
    // paths inside it.
    test::TempDir dir;
    std::shared_ptr<EmulatedMachine> machine;
    // Shared with the engine, so that fail_next called here hits the engine's own writes and put
    // changes what the engine reads next.
    std::shared_ptr<EmulatedSystem> system;
    std::shared_ptr<recovery::RecoveryJournal> journal;
    // Replaced as a whole whenever a test changes the catalogue; see use_catalogue.
    std::unique_ptr<TweakEngine> engine;
};

// --- one tweak of each kind of desired value ----------------------------------------------

struct Watched {
    SettingTarget target;
    SettingValue before;
    // What the target must hold after applying. For merged or masked settings this is the full
    // resulting value, not just the part the tweak owns.
    SettingValue applied;
};

struct KindCase {
    // Only labels the case in failure output through SCOPED_TRACE.
    std::string_view kind;
    std::string_view id;
    // Brings the machine into the state `before` describes.
    std::function<void(TweakEngineTest&)> prepare;
    // The targets as journalled (power settings on the plan active at the time).
    std::vector<Watched> watched;
};

TEST_F(TweakEngineTest, EachKindOfDesiredValueAppliesReadsBackAndRevertsThroughTheJournal) {
    // The cases run one after another on the same machine, and each ends with a revert, so a later
    // case starts from the values listed here. In the list case the text before has no final
    // semicolon while the applied text has one; the revert must bring back the exact original
    // text, not a tidied version.
    const std::vector<KindCase> cases{
        {"Exact registry values, missing before",
         "taskbar.never_combine",
         nullptr,
         {{reg_target(kAdvanced, "TaskbarGlomLevel"), absent(), dword(2)},
          {reg_target(kAdvanced, "MMTaskbarGlomLevel"), absent(), dword(2)}}},
        {"Exact power setting of the active plan",
         "power.usb_suspend_off",
         nullptr,
         {{balanced_setting(sys::PowerSettingKind::UsbSelectiveSuspend),
           sys::PowerSettingValue{sys::PowerSettingKind::UsbSelectiveSuspend, 1},
           sys::PowerSettingValue{sys::PowerSettingKind::UsbSelectiveSuspend, 0}}}},
        // 0x1FE without the hot-key bit 0x4; every other bit stays.
        {"ClearFlags",
         "gaming.sticky_keys_shortcut",
         nullptr,
         {{sys::SpiTarget{sys::SpiSetting::StickyKeys}, flags(0x1FE), flags(0x1FA)}}},
        {"ListEntries, merged into what is there",
         "gaming.windowed_optimizations",
         [](TweakEngineTest& t) {
             t.put(reg_target(kGpuPreferences, kGpuGlobal), sz("VRROptimizeEnable=1"));
         },
         {{reg_target(kGpuPreferences, kGpuGlobal), sz("VRROptimizeEnable=1"),
           sz("VRROptimizeEnable=1;SwapEffectUpgradeEnable=1;")}}},
        {"HighPerformancePlan",
         "power.high_performance",
         nullptr,
         {{sys::ActivePowerSchemeTarget{}, scheme(sys::kBalancedScheme),
           scheme(sys::kHighPerformanceScheme)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        if (c.prepare)
            c.prepare(*this);
        // Checks the starting point first. If the machine already held the wanted value, applying
        // would end in a conflict and the rest of the case would prove nothing.
        for (const auto& w : c.watched)
            ASSERT_EQ(value(w.target), w.before);
        EXPECT_EQ(info(c.id).state, TweakState::NotApplied);

        const std::string entry_id = apply(c.id);
        for (const auto& w : c.watched)
            EXPECT_EQ(value(w.target), w.applied);
        const TweakInfo applied = info(c.id);
        EXPECT_EQ(applied.state, TweakState::Applied);
        // The info must name the entry that apply returned, which ties the state shown to the user
        // to the entry a revert will undo.
        EXPECT_EQ(applied.applied_entry_id, entry_id);
        EXPECT_TRUE(std::ranges::all_of(applied.details, &TweakDetail::matches));

        const auto entry = journal->find_entry(entry_id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, JournalStatus::Applied);
        EXPECT_EQ(entry->description, fmt::format("Tweak: {}", (*engine->find_tweak(c.id))->name));
        // std::get throws if the entry holds some other kind of change, so this line also checks
        // that tweaks are journalled as settings changes.
        const auto& change = std::get<recovery::SettingsChange>(entry->change);
        EXPECT_EQ(change.source, recovery::ChangeSource(recovery::TweakSource{std::string(c.id)}));
        // Equal sizes mean that no unlisted setting was journalled. It must be an ASSERT, because
        // the loop below indexes both lists with the same i.
        ASSERT_EQ(change.items.size(), c.watched.size());
        for (std::size_t i = 0; i < c.watched.size(); ++i) {
            EXPECT_EQ(change.items[i].target, c.watched[i].target);
            // The previous value is what the revert writes back, so it has to be the state before
            // the apply, including "missing" for a value that did not exist.
            EXPECT_EQ(change.items[i].previous, c.watched[i].before);
        }

        auto reverted = engine->revert_tweak(c.id);
        ASSERT_TRUE(reverted) << app_error_message(reverted.error());
        EXPECT_EQ(reverted->status, JournalStatus::Reverted);
        for (const auto& w : c.watched)
            EXPECT_EQ(value(w.target), w.before);
        const TweakInfo after = info(c.id);
        EXPECT_EQ(after.state, TweakState::NotApplied);
        EXPECT_EQ(after.applied_entry_id, std::nullopt);
        // Once reverted, the entry no longer counts as applied, so a second revert finds nothing
        // to undo and reports not found instead of writing the old values again.
        EXPECT_EQ(engine->revert_tweak(c.id).error(), AppError::not_found(std::string(kNotAppliedByUs)));
    }
}

// --- builds -------------------------------------------------------------------------------

TEST_F(TweakEngineTest, ATweakForANewerBuildIsHiddenUnsupportedAndRefused) {
    const std::string id = "taskbar.show_seconds";
    // Pins the catalogue's minimum, because the requirement text below and the builds on both
    // sides of it are written out by hand.
    ASSERT_EQ((*engine->find_tweak(id))->min_build, 22621u);
    const std::string requirement = "Requires Windows 11 (build 22621 or later) (this PC runs build 19041).";
    use_tweaks({"taskbar.never_combine", "taskbar.show_seconds", "power.never_sleep"});
    set_build(19041);

    EXPECT_THAT(ids_of(engine->list_tweaks()), Not(Contains(id)));
    const TweakInfo unsupported = info(id);
    EXPECT_EQ(unsupported.state, TweakState::Unsupported);
    EXPECT_EQ(unsupported.message, requirement);
    EXPECT_TRUE(unsupported.details.empty());
    EXPECT_EQ(unsupported.supported_windows, "Windows 11 (build 22621 or later)");
    // Taken after set_build(19041), as the build is part of the snapshot. The last comparison in
    // this test works only because the build is set back to 19041 before it.
    const Json before = snapshot();
    EXPECT_EQ(engine->apply_tweak(id).error(), AppError::unsupported(requirement));
    // The refusal comes before any journalling: neither an entry nor a changed setting is left
    // behind.
    EXPECT_TRUE(journal->entries().empty());
    EXPECT_EQ(snapshot(), before);

    // Applied on a newer build, it stays in the list so that it can be undone.
    set_build(22631);
    const std::string entry_id = apply(id);
    set_build(19041);
    const auto listed = engine->list_tweaks();
    const auto found = std::ranges::find(listed, id, &TweakInfo::id);
    ASSERT_NE(found, listed.end());
    EXPECT_EQ(found->state, TweakState::Unsupported);
    EXPECT_EQ(found->message, requirement);
    EXPECT_TRUE(found->details.empty());
    EXPECT_EQ(found->applied_entry_id, entry_id);
    // Undoing does not depend on the build. A tweak applied before can be reverted on a build that
    // would refuse to apply it, and then drops out of the list again.
    ASSERT_TRUE(engine->revert_tweak(id));
    EXPECT_EQ(snapshot(), before);
    EXPECT_THAT(ids_of(engine->list_tweaks()), Not(Contains(id)));
}

TEST_F(TweakEngineTest, NeverCombineIsOnlyOfferedWhereTheTaskbarCanShowEveryWindow) {
    const std::string id(kNeverCombineTweak);
    // The other tweak keeps the list from being empty on the builds where this one is hidden.
    use_tweaks({"power.never_sleep", kNeverCombineTweak});
    EXPECT_EQ(info(id).supported_windows, "Windows 10, Windows 11 (build 22631 or later)");
    struct Case {
        std::uint32_t build;
        bool offered;
    };
    // The offered builds form two ranges with a gap: everything below 22000, then 22631 and up.
    // The cases sit on both sides of each edge, 21999 against 22000 and 22630 against 22631, and 0
    // shows that an unknown build is not held against the tweak.
    for (const Case c : {Case{19041, true}, Case{21999, true}, Case{22000, false}, Case{22621, false},
                         Case{22630, false}, Case{22631, true}, Case{0, true}}) {
        SCOPED_TRACE(c.build);
        set_build(c.build);
        // Counts rather than searches, so a tweak listed twice would fail too.
        EXPECT_EQ(std::ranges::count(ids_of(engine->list_tweaks()), id), c.offered ? 1 : 0);
        if (!c.offered) {
            const std::string requirement = fmt::format(
                "Requires Windows 10, Windows 11 (build 22631 or later) (this PC runs build {}).", c.build);
            EXPECT_EQ(engine->apply_tweak(id).error(), AppError::unsupported(requirement));
            EXPECT_EQ(info(id).message, requirement);
            continue;
        }
        EXPECT_EQ(info(id).message, std::nullopt);
        apply(id);
        EXPECT_EQ(info(id).state, TweakState::Applied);
        // Needed before the next case: a tweak that is still applied stays listed on builds that
        // do not support it, and the count of 0 expected for 22000 would then be 1.
        ASSERT_TRUE(engine->revert_tweak(id));
    }

    // Applied where it is offered, it stays listed on the builds that always combine.
    set_build(22631);
    const std::string entry_id = apply(id);
    // 22621 lies inside the gap between the two offered ranges, so the tweak is unsupported here
    // although the build is a Windows 11 one.
    set_build(22621);
    const auto listed = engine->list_tweaks();
    const auto found = std::ranges::find(listed, id, &TweakInfo::id);
    ASSERT_NE(found, listed.end());
    EXPECT_EQ(found->state, TweakState::Unsupported);
    EXPECT_EQ(found->applied_entry_id, entry_id);
}

TEST_F(TweakEngineTest, UnknownBuildOffersEverythingInWindows11Words) {
    set_build(0);
    const auto listed = engine->list_tweaks();
    // With an unknown build nothing is hidden, so list and catalogue have equal length and the
    // loop may use one index for both.
    ASSERT_EQ(listed.size(), tweak_catalogue().size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].id, tweak_catalogue()[i].id);
        // The location comes through untranslated, in the Windows 11 words the catalogue uses. A
        // known build below 22000 would have it reworded.
        EXPECT_EQ(listed[i].settings_location, tweak_catalogue()[i].settings_location);
        // The message is optional and is dereferenced only if the check fails, since googletest
        // does not evaluate the streamed part otherwise.
        EXPECT_NE(listed[i].state, TweakState::Unsupported) << listed[i].id << ": " << *listed[i].message;
        EXPECT_NE(listed[i].state, TweakState::Error) << listed[i].id << ": " << *listed[i].message;
    }
}

// --- failures -----------------------------------------------------------------------------

TEST_F(TweakEngineTest, AFailedWriteRollsEverySettingBack) {
    const std::string id = "visual.reduce_animations";
    ASSERT_EQ(info(id).state, TweakState::NotApplied);
    const Json before = snapshot();
    // The third of the six writes is refused.
    system->fail_next(Operation::SetSpi, AppError::os("refused"), 2);

    // Two writes have already landed when the third is refused, so there is something to undo. The
    // refusal is used up by that one call, and the writes that restore the first two settings go
    // through.
    auto applied = engine->apply_tweak(id);
    ASSERT_FALSE(applied);
    EXPECT_EQ(
        applied.error(),
        AppError::os("Failed to change Fade or slide menus into view: Windows reported an error: refused. "
                     "All earlier changes were rolled back."));
    EXPECT_EQ(snapshot(), before);
    // The failed attempt stays in the journal as RolledBack instead of vanishing. It does not
    // count as applied, which is why the info below has no entry id.
    const auto entries = journal->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, JournalStatus::RolledBack);
    EXPECT_EQ(info(id).applied_entry_id, std::nullopt);
}

TEST_F(TweakEngineTest, AReadErrorMarksOnlyItsOwnTweakAndStopsApplying) {
    // A DWORD where a list of entries is expected.
    put(reg_target(kGpuPreferences, kGpuGlobal), dword(1));
    // One unreadable value must not make the whole listing fail; the error is kept in the info of
    // the tweak that met it.
    const auto listed = engine->list_tweaks();
    const auto windowed = std::ranges::find(listed, "gaming.windowed_optimizations", &TweakInfo::id);
    ASSERT_NE(windowed, listed.end());
    EXPECT_EQ(windowed->state, TweakState::Error);
    EXPECT_EQ(windowed->message, "Windows reported an error: unexpected value type");
    EXPECT_TRUE(windowed->details.empty());
    // The three tweaks that merge into this one list value all read it, so exactly these three
    // show the error while the others keep their normal state.
    EXPECT_EQ(std::ranges::count(listed, TweakState::Error, &TweakInfo::state), 3);  // the three list tweaks
    // Applying reads the current state before it journals anything, so the same read error stops
    // it and the journal stays empty. The info's message has the prefix "Windows reported an
    // error: " added to this bare error text.
    EXPECT_EQ(engine->apply_tweak("gaming.windowed_optimizations").error(),
              AppError::os("unexpected value type"));
    EXPECT_TRUE(journal->entries().empty());

    EXPECT_EQ(engine->apply_tweak("no.such_tweak").error(), AppError::not_found("tweak 'no.such_tweak'"));
    EXPECT_EQ(engine->tweak_info("no.such_tweak").error(), AppError::not_found("tweak 'no.such_tweak'"));
}

// --- states and details -------------------------------------------------------------------

TEST_F(TweakEngineTest, PartialTweakWritesAndJournalsOnlyWhatDiffers) {
    const std::string id = "gaming.layout_hotkeys_off";
    // One of the three wanted values is put in place beforehand; one match out of three gives
    // Partial.
    put(reg_target(kLayoutToggle, "Language Hotkey"), sz("3"));
    const TweakInfo partial = info(id);
    EXPECT_EQ(partial.state, TweakState::Partial);
    const std::string label = R"(HKCU\Keyboard Layout\Toggle\)";
    // Details follow the order of the tweak's settings, and each holds label, current text, wanted
    // text and whether they match. The one already in place is still listed.
    EXPECT_EQ(partial.details,
              (std::vector<TweakDetail>{{label + "Hotkey", "(not set)", "3", false},
                                        {label + "Language Hotkey", "3", "3", true},
                                        {label + "Layout Hotkey", "(not set)", "3", false}}));

    const std::string entry_id = apply(id);
    const auto entry = journal->find_entry(entry_id);
    ASSERT_TRUE(entry);
    const auto& items = std::get<recovery::SettingsChange>(entry->change).items;
    // Two items, not three: the value that already matched is neither written nor journalled. A
    // later revert therefore leaves the user's own "3" alone.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].target, reg_target(kLayoutToggle, "Hotkey"));
    EXPECT_EQ(items[1].target, reg_target(kLayoutToggle, "Layout Hotkey"));
    EXPECT_EQ(info(id).state, TweakState::Applied);
    EXPECT_EQ(
        engine->apply_tweak(id).error(),
        AppError::conflict(
            "'Turn off keyboard language shortcuts' is already in the target state; nothing was changed."));
    // The conflict above added no entry. An empty one would become the newest and be undone in
    // place of the real change.
    EXPECT_EQ(journal->entries().size(), 1u);
}

TEST_F(TweakEngineTest, AMissingValueMatchesWhenWindowsAssumesTheWantedValue) {
    // The second part of each setting is the value Windows assumes when the target is missing. The
    // wanted value is 0 throughout: assumed 0 counts as a match, assumed 1 does not, and with no
    // known assumption a missing value never matches.
    TweakDefinition assumed{
        .settings = {{reg_target(kAdvanced, "Assumed"), dword(0), Exact{dword(0)}},
                     {reg_target(kAdvanced, "NotAssumed"), dword(1), Exact{dword(0)}},
                     {reg_target(kAdvanced, "NoAssumption"), std::nullopt, Exact{dword(0)}}},
        .id = "explorer.test_assumed",
        .name = "Test assumed values",
        .settings_location = "Settings › Accessibility › Visual effects",
        .category = TweakCategory::Explorer,
    };
    use_catalogue({assumed});
    const TweakInfo read = info(assumed.id);
    EXPECT_EQ(read.state, TweakState::Partial);
    ASSERT_EQ(read.details.size(), 3u);
    const std::string label = fmt::format("HKCU\\{}\\Assumed", kAdvanced);
    // The current text stays "(not set)" although the setting matches. The assumption decides the
    // match but is not shown as if it were stored.
    EXPECT_EQ(read.details[0], (TweakDetail{label, "(not set)", "0", true}));
    EXPECT_FALSE(read.details[1].matches);
    EXPECT_FALSE(read.details[2].matches);
    // Only the two that do not match are written; the assumed one stays missing.
    apply(assumed.id);
    EXPECT_EQ(value(reg_target(kAdvanced, "Assumed")), absent());
    EXPECT_EQ(value(reg_target(kAdvanced, "NotAssumed")), dword(0));
}

TEST_F(TweakEngineTest, HighPerformancePlanPrefersHighPerformanceThenUltimate) {
    const std::string id = "power.high_performance";
    // Adds the plan with the same personality as High performance but another GUID, so the two are
    // told apart by GUID.
    auto add_ultimate = [](PowerState& power) {
        power.schemes.push_back({std::string(kUltimatePerformanceScheme),
                                 "Ultimate Performance",
                                 std::string(sys::kHighPerformancePersonality),
                                 {}});
    };
    auto drop_high_performance = [](PowerState& power) {
        std::erase_if(power.schemes, [](const auto& s) { return s.guid == sys::kHighPerformanceScheme; });
    };

    // Both listed, Ultimate first: High performance is still the one chosen.
    edit_power([&](PowerState& power) {
        add_ultimate(power);
        // Moves the plan just added from the end to the front, for example [A, B, U] to [U, A, B].
        // An engine that took the first suitable plan would now pick Ultimate.
        std::ranges::rotate(power.schemes, power.schemes.end() - 1);
    });
    apply(id);
    EXPECT_EQ(value(sys::ActivePowerSchemeTarget{}), scheme(sys::kHighPerformanceScheme));
    // Goes back to the Balanced plan, so that High performance is not the active plan when the
    // next edit removes it from the list.
    ASSERT_TRUE(engine->revert_tweak(id));

    edit_power(drop_high_performance);
    apply(id);
    EXPECT_EQ(value(sys::ActivePowerSchemeTarget{}), scheme(kUltimatePerformanceScheme));
    // The active Ultimate plan counts as high performance.
    const TweakInfo on_ultimate = info(id);
    EXPECT_EQ(on_ultimate.state, TweakState::Applied);
    EXPECT_EQ(on_ultimate.details, (std::vector<TweakDetail>{{"Active power plan", "Ultimate Performance",
                                                              "Ultimate Performance", true}}));
    ASSERT_TRUE(engine->revert_tweak(id));

    edit_power([](PowerState& power) {
        std::erase_if(power.schemes, [](const auto& s) { return s.guid == kUltimatePerformanceScheme; });
    });
    // With neither plan left the tweak is unsupported whatever the build, and the message names
    // the missing plan instead of a Windows version.
    const TweakInfo none = info(id);
    EXPECT_EQ(none.state, TweakState::Unsupported);
    EXPECT_EQ(none.message, kNoHighPerformancePlan);
    EXPECT_TRUE(none.details.empty());
    EXPECT_EQ(engine->apply_tweak(id).error(), AppError::unsupported(std::string(kNoHighPerformancePlan)));
}

TEST_F(TweakEngineTest, TweakInfoJsonCarriesEveryKeyInOrder) {
    // Builds below 22000 use the Windows 10 wording, hence "Power & sleep" in the settingsLocation
    // expected below.
    set_build(19041);
    const Json written = json::to_json(info("power.never_sleep"));
    // Compares the whole text, so a moved, renamed or missing key fails, as does an empty optional
    // left out instead of written as null. The raw strings need the delimiter j because the label
    // "Sleep after (plugged in)" contains a parenthesis followed by a quote, which would end a
    // plain raw string.
    EXPECT_EQ(
        json::dump_compact(written),
        R"j({"id":"power.never_sleep","name":"Never sleep while plugged in",)j"
        R"j("description":"Stops the active power plan from putting the PC to sleep while plugged in.",)j"
        R"j("benefit":"Long downloads, renders and game updates are not interrupted by sleep.",)j"
        R"j("drawbacks":"The PC uses power until you turn it off or put it to sleep yourself.",)j"
        R"j("category":"power","risk":"low","supportedWindows":"Windows 10 and Windows 11",)j"
        R"j("requiresAdmin":false,"requiresSignout":false,"recommended":false,"oneClick":false,)j"
        R"j("settingsLocation":"Settings › System › Power & sleep","hasSettingsPage":true,)j"
        R"j("state":"notApplied","details":[{"label":"Sleep after (plugged in)","current":"30 min",)j"
        R"j("desired":"Never","matches":false}],"appliedEntryId":null,"message":null})j");
}

TEST_F(TweakEngineTest, SettingsPageFollowsTheCatalogueLocationAndTheBuild) {
    const std::string visual = "visual.scrollbars_always";
    ASSERT_EQ((*engine->find_tweak(visual))->settings_location, "Settings › Accessibility › Visual effects");
    struct Case {
        std::uint32_t build;
        std::string_view page;
    };
    // The same catalogue location leads to different pages: 19042 gets the Windows 10 page, 22631
    // the Windows 11 one, and the unknown build 0 is treated like Windows 11.
    for (const Case c : {Case{19042, "ms-settings:easeofaccess-display"},
                         Case{22631, "ms-settings:easeofaccess-visualeffects"},
                         Case{0, "ms-settings:easeofaccess-visualeffects"}}) {
        set_build(c.build);
        EXPECT_EQ(engine->settings_page(visual), std::string(c.page)) << c.build;
    }
    EXPECT_EQ(engine->settings_page("power.high_performance").error(),
              AppError::unsupported("Windows has no Settings page for this tweak."));
    // The flag in the info must agree with the error above, so that no page is offered which the
    // engine would then refuse to open.
    EXPECT_FALSE(info("power.high_performance").has_settings_page);
}

TEST_F(TweakEngineTest, RevertUndoesTheNewestEntryFirst) {
    const std::string id = "taskbar.never_combine";
    use_tweaks({"power.never_sleep", kNeverCombineTweak});
    const std::string older = apply(id);
    // Only this value is changed back by hand. The second apply therefore writes and journals
    // TaskbarGlomLevel alone, with 1 as its previous value, while MMTaskbarGlomLevel still holds
    // the 2 from the first apply.
    put(reg_target(kAdvanced, "TaskbarGlomLevel"), dword(1));
    const std::string newer = apply(id);
    EXPECT_EQ(info(id).applied_entry_id, newer);
    // Position 1 is the never-combine tweak because use_tweaks named it second.
    EXPECT_EQ(engine->list_tweaks().at(1).applied_entry_id, newer);
    EXPECT_EQ(engine->list_tweaks().at(0).applied_entry_id, std::nullopt);

    EXPECT_EQ(engine->revert_tweak(id)->entry_id, newer);
    // The newer entry restores the 1 it found, not the missing value from before the older entry.
    // Undoing in the other order would lose that step.
    EXPECT_EQ(value(reg_target(kAdvanced, "TaskbarGlomLevel")), dword(1));
    EXPECT_EQ(info(id).applied_entry_id, older);
    // The older entry finds its first value changed since and leaves it; its second value
    // still holds what it wrote and goes back.
    EXPECT_EQ(engine->revert_tweak(id)->entry_id, older);
    EXPECT_EQ(value(reg_target(kAdvanced, "TaskbarGlomLevel")), dword(1));
    EXPECT_EQ(value(reg_target(kAdvanced, "MMTaskbarGlomLevel")), absent());
    // The older entry counts as reverted even though it left one value alone, so nothing remains
    // to undo.
    EXPECT_EQ(engine->revert_tweak(id).error(), AppError::not_found(std::string(kNotAppliedByUs)));
}

// --- changes racing on one value ----------------------------------------------------------

// Three tweaks that each merge their part into the one list value, applied and undone from
// three threads at once: every part lands, and every undo finds the undo data it needs.
TEST_F(TweakEngineTest, ConcurrentChangesOfOneValueKeepEveryPartAndItsUndo) {
    const std::vector<std::string> ids = {"gaming.windowed_optimizations", "gaming.variable_refresh_rate",
                                          "gaming.auto_hdr"};
    use_tweaks({"gaming.windowed_optimizations", "gaming.variable_refresh_rate", "gaming.auto_hdr"});
    const SettingTarget shared = reg_target(kGpuPreferences, kGpuGlobal);
    const recovery::RevertContext revert{.journal = *journal, .system = *system};
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        // Read anew in each round; the end of the round must return to exactly this value.
        const SettingValue before = value(shared);
        // Holds the three threads until all have arrived, to make their steps overlap as much as
        // possible. A std::barrier resets after each release, so it serves both the applying and
        // the undoing phase.
        std::barrier start(static_cast<std::ptrdiff_t>(ids.size()));
        auto in_parallel = [&](const std::function<void(std::size_t)>& step) {
            // The jthreads join when this vector is destroyed at the end of the lambda.
            // in_parallel thus returns only after every step has finished, which keeps the
            // captured references valid and makes the checks after it single-threaded.
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < ids.size(); ++i)
                threads.emplace_back([&, i] {
                    start.arrive_and_wait();
                    step(i);
                });
        };
        // Auto HDR also turns on what windowed optimizations does, so one of those two may
        // find its part already in place.
        std::vector<char> made_entry(ids.size(), 0);
        in_parallel([&](std::size_t i) {
            auto applied = engine->apply_tweak(ids[i]);
            // Each thread writes only its own element. The elements are char because
            // std::vector<bool> packs its flags into shared storage, where such writes would race.
            made_entry[i] = applied.has_value();
            EXPECT_TRUE(applied || applied.error().kind() == ErrorKind::Conflict)
                << ids[i] << ": " << app_error_message(applied.error());
        });
        // If Auto HDR wins, windowed optimizations finds its part present and ends in a conflict,
        // leaving two entries. In the other order all three write, since Auto HDR still has its
        // own part to add.
        EXPECT_GE(std::count(made_entry.begin(), made_entry.end(), 1), 2);
        for (const auto& id : ids)
            EXPECT_EQ(info(id).state, TweakState::Applied) << id;

        // Undone one by one, or by restore-all racing with a single revert.
        in_parallel([&](std::size_t i) {
            // In even rounds each thread undoes its own tweak, which must succeed exactly when
            // that tweak made an entry. In odd rounds thread 0 does a single revert while threads
            // 1 and 2 both run restore-all.
            if (round % 2 == 0) {
                auto reverted = engine->revert_tweak(ids[i]);
                EXPECT_EQ(reverted.has_value(), made_entry[i] != 0)
                    << ids[i] << ": " << app_error_message(reverted.error());
            } else if (i == 0) {
                // Restore-all may have undone it first.
                auto reverted = engine->revert_tweak(ids[i]);
                // Success and not found are both fine here, depending on who reaches the entry
                // first; any other error means the race broke something.
                EXPECT_TRUE(reverted || reverted.error().kind() == ErrorKind::NotFound) << ids[i];
            } else {
                for (const auto& failed : recovery::restore_all(revert).failed)
                    ADD_FAILURE() << failed.description << ": " << failed.message;
            }
        });
        EXPECT_EQ(value(shared), before);
        // No entry may still count as applied, and the loop below also rules out Pending, the
        // status of a change that was begun and never settled.
        EXPECT_TRUE(journal->list_entries_with_status(JournalStatus::Applied).empty());
        for (const auto& entry : journal->entries())
            EXPECT_NE(entry.status, JournalStatus::Pending) << entry.id;
        for (const auto& id : ids)
            EXPECT_EQ(info(id).state, TweakState::NotApplied) << id;
        // The next round would start from whatever the failed one left behind, and its failures
        // would only hide the first.
        if (HasFailure())
            break;
    }
}

// The list reads every tweak's state in one batch; it must show what each tweak read on its
// own shows, also after another process changed the machine since the last listing.
TEST_F(TweakEngineTest, TheListShowsWhatEachTweakReadAloneShows) {
    // Rebuilds the list with one tweak_info call per id, in list order, so that == compares every
    // field of the batch result with the single reads.
    const auto each_alone = [&](const std::vector<TweakInfo>& listed) {
        std::vector<TweakInfo> out;
        for (const auto& listed_info : listed)
            out.push_back(info(listed_info.id));
        return out;
    };
    const auto before = engine->list_tweaks();
    EXPECT_EQ(before, each_alone(before));

    // Another process, with a machine object and a journal of its own, applies a tweak of
    // each kind of setting.
    const std::array<std::string_view, 4> changed{"taskbar.align_left", "visual.disable_fades",
                                                  "power.usb_suspend_off", "power.high_performance"};
    // A second machine object on the same directory. The first one gets no call about these
    // changes and has to notice them from the stored state.
    auto other_machine = EmulatedMachine::open(dir / "machine", "tester").value();
    const TweakEngine other(
        tweak_catalogue(),
        std::make_shared<EmulatedSystem>(other_machine, platform::emulated::Elevation::Elevated),
        std::make_shared<recovery::RecoveryJournal>(dir / "other-journal.json"));
    for (std::string_view id : changed) {
        // The entries go to the other journal, so this engine has none for these tweaks. It must
        // find them Applied from the values it reads alone.
        const auto applied = other.apply_tweak(id);
        ASSERT_TRUE(applied) << id << ": " << app_error_message(applied.error());
    }
    // The plan list changes too: a plan the list names is renamed.
    edit_power([](PowerState& power) { power.find(sys::kHighPerformanceScheme)->name = "Renamed plan"; });

    const auto after = engine->list_tweaks();
    EXPECT_EQ(after, each_alone(after));
    const auto plan_tweak = std::ranges::find(after, "power.high_performance", &TweakInfo::id);
    ASSERT_NE(plan_tweak, after.end());
    ASSERT_EQ(plan_tweak->details.size(), 1u);
    EXPECT_EQ(plan_tweak->details[0].current, "Renamed plan");
    for (std::string_view id : changed) {
        const auto found = std::ranges::find(after, id, &TweakInfo::id);
        ASSERT_NE(found, after.end()) << id;
        EXPECT_EQ(found->state, TweakState::Applied) << id;
        // Guards against a comparison that passes because nothing changed: both the list and the
        // single reads could be equally out of date.
        EXPECT_NE(*found, *std::ranges::find(before, id, &TweakInfo::id)) << id;
    }
}

// The list's text writes each tweak's fixed fields and each label from texts the engine made
// once; it must be the document's, in the wording of the build listed, and the same for infos
// without those texts.
TEST_F(TweakEngineTest, TheListTextIsTheDocumentsOnEveryBuild) {
    // The reference text: it builds the JSON document from the infos and dumps it, without using
    // the list writer under test.
    const auto document_text = [](const std::vector<TweakInfo>& infos) {
        Json out = Json::array();
        for (const auto& info : infos)
            out.push_back(json::to_json(info));
        return json::dump_compact(out);
    };
    // Covers the unknown build and both sides of 22000, where the wording changes. The engine is
    // kept throughout, so texts it made for one build must not turn up in the list of the next.
    for (const std::uint32_t build : {0u, 19041u, 19045u, 21999u, 22000u, 22631u, 26100u}) {
        SCOPED_TRACE(build);
        set_build(build);
        auto listed = engine->list_tweaks();
        // Two empty lists would give equal text and prove nothing.
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(json::tweak_list_text(listed), document_text(listed));
        // Without the made text, the fields are written one by one, to the same bytes.
        for (auto& info : listed) {
            // Clears the ready-made texts of the info and, below, of its details, which forces the
            // writer to take the field-by-field path. The expected text stays the same.
            info.fixed_fields_text = {};
            for (auto& detail : info.details)
                detail.fixed_fields_text = {};
        }
        EXPECT_EQ(json::tweak_list_text(listed), document_text(listed));
    }
}

// --- the whole catalogue ------------------------------------------------------------------

TEST_F(TweakEngineTest, EveryTweakAppliesAndRevertsToExactlyTheMachineItFound) {
    // Must satisfy the requirements of the whole catalogue, as any tweak that is unsupported here
    // fails the test below.
    set_build(26100);
    std::vector<std::string> in_place;
    for (const TweakDefinition& tweak : tweak_catalogue()) {
        SCOPED_TRACE(tweak.id);
        // Every save rewrites the whole journal; its growth is not what this test is about.
        journal = std::make_shared<recovery::RecoveryJournal>(dir / "recovery-journal.json");
        // Has to follow the journal swap, because the engine keeps the journal it was built with
        // and would otherwise go on writing to the old one.
        use_catalogue(tweak_catalogue());
        // Taken again for each tweak. It is compared after the revert with the whole machine
        // state, so a write to a setting that is not part of the tweak shows up as well.
        const Json before = snapshot();
        const TweakInfo first = info(tweak.id);
        ASSERT_NE(first.state, TweakState::Unsupported) << *first.message;
        ASSERT_NE(first.state, TweakState::Error) << *first.message;
        if (first.state == TweakState::Applied) {
            // Already what the tweak wants on a fresh machine: nothing to write.
            EXPECT_EQ(engine->apply_tweak(tweak.id).error().kind(), ErrorKind::Conflict);
            EXPECT_EQ(snapshot(), before);
            // Collected so that the final check can fail, with the names, if too many tweaks never
            // got as far as being applied and reverted.
            in_place.emplace_back(tweak.id);
            continue;
        }
        const std::string entry_id = apply(tweak.id);
        const TweakInfo applied = info(tweak.id);
        EXPECT_EQ(applied.state, TweakState::Applied);
        EXPECT_EQ(applied.applied_entry_id, entry_id);

        auto reverted = engine->revert_tweak(tweak.id);
        ASSERT_TRUE(reverted) << app_error_message(reverted.error());
        EXPECT_EQ(reverted->status, JournalStatus::Reverted);
        EXPECT_EQ(snapshot(), before);
    }
    // The default machine leaves only a few tweaks in place; the rest were really exercised.
    EXPECT_LT(in_place.size(), 10u) << fmt::format("{}", fmt::join(in_place, ", "));
}

// --- rules without a machine --------------------------------------------------------------

TEST(TweakRulesTest, RequirementTextsFollowTheMinimumBuild) {
    struct Case {
        std::string_view id;
        std::uint32_t min_build;
        std::string_view text;
    };
    // The text depends on the id as well as the minimum: never_combine and a.b share 10240 but
    // read differently. A build is named only above a version's baseline, so 19041 gives plain
    // "Windows 10 and Windows 11", 19042 adds "(build 19042 or later)", and 22000 gives just
    // "Windows 11".
    for (const Case c :
         {Case{"taskbar.never_combine", 10240, "Windows 10, Windows 11 (build 22631 or later)"},
          Case{"a.b", 10240, "Windows 10 and Windows 11"}, Case{"a.b", 19041, "Windows 10 and Windows 11"},
          Case{"a.b", 19042, "Windows 10 (build 19042 or later) and Windows 11"},
          Case{"a.b", 21999, "Windows 10 (build 21999 or later) and Windows 11"},
          Case{"a.b", 22000, "Windows 11"}, Case{"a.b", 22621, "Windows 11 (build 22621 or later)"}}) {
        const TweakDefinition tweak{.id = c.id, .min_build = c.min_build};
        EXPECT_EQ(requirement_text(tweak), c.text) << c.min_build;
        EXPECT_EQ(requirement_error(tweak, 0), std::nullopt);
        // A tweak is allowed on its own minimum build. The 10240 rows are checked on 22631
        // instead, a Windows 11 build that never_combine accepts too.
        EXPECT_EQ(requirement_error(tweak, c.min_build == 10240 ? 22631 : c.min_build), std::nullopt);
    }
    const TweakDefinition eleven{.id = "a.b", .min_build = 22000};
    EXPECT_EQ(requirement_error(eleven, 21999), "Requires Windows 11 (this PC runs build 21999).");
}

TEST(TweakRulesTest, SettingsLocationsTakeTheWindows10WordsBeforeBuild22000) {
    struct Case {
        std::string_view location;
        std::uint32_t build;
        std::string_view shown;
    };
    // The matching start of the path is replaced and the rest kept, as with "Cloud" below. More
    // specific paths win: "Search permissions" gets its own wording although it lies under
    // "Privacy & security". Paths without a Windows 10 wording, such as Taskbar, pass through, and
    // builds 22000 and 0 change nothing.
    for (const Case c : {
             Case{"Settings › System › Notifications › Additional settings", 19041,
                  "Settings › System › Notifications & actions"},
             Case{"Settings › Accessibility › Visual effects", 19041, "Settings › Ease of Access › Display"},
             Case{"Settings › Accessibility › Keyboard", 21999, "Settings › Ease of Access › Keyboard"},
             Case{"Settings › Privacy & security › Search permissions › Cloud", 1,
                  "Settings › Search › Permissions & History › Cloud"},
             Case{"Settings › Privacy & security › General", 19041, "Settings › Privacy › General"},
             Case{"Settings › System › Power", 19041, "Settings › System › Power & sleep"},
             Case{"Settings › Personalization › Taskbar", 19041, "Settings › Personalization › Taskbar"},
             Case{"Settings › Accessibility › Visual effects", 22000,
                  "Settings › Accessibility › Visual effects"},
             Case{"Settings › Accessibility › Visual effects", 0,
                  "Settings › Accessibility › Visual effects"},
         }) {
        EXPECT_EQ(settings_location_for_build(c.location, c.build), c.shown) << c.location << " " << c.build;
    }
}

TEST(TweakRulesTest, SettingsPagesByLocationPrefix) {
    // The known location is a prefix of this one; the further step "Animation effects" does not
    // stop the lookup.
    EXPECT_EQ(settings_page_uri("Settings › Accessibility › Visual effects › Animation effects"),
              "ms-settings:easeofaccess-visualeffects");
    EXPECT_EQ(settings_page_uri("Settings › System › Notifications › Additional settings"),
              "ms-settings:notifications");
    EXPECT_EQ(settings_page_uri("Settings › Accounts › Sign-in options"), "ms-settings:signinoptions");
    // A location outside the Settings app gives no page rather than an error. Callers should pass
    // the catalogue's own location, not the text reworded for Windows 10, as the next check shows.
    EXPECT_EQ(settings_page_uri("Control Panel › Power Options"), std::nullopt);
    // Only the Windows 11 words are known.
    EXPECT_EQ(settings_page_uri("Settings › Ease of Access › Display"), std::nullopt);
}

TEST(TweakRulesTest, ListEntriesMergeIntoTheExistingText) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string_view current;
        Pairs pairs;
        std::string_view merged;
    };
    // Keys match regardless of case, and the new entry takes the old one's place with its own
    // spelling: b=2 becomes B=3. In " A=0 ;; x ;a=5;" the first match is replaced, the later
    // duplicate and the empty entry go, and the bare x stays, giving "a=1;x;". Unknown keys are
    // appended in order. With no pairs the text is returned untouched, without even a final
    // semicolon.
    for (const Case& c : std::vector<Case>{
             {"", {{"a", "1"}}, "a=1;"},
             {"a=1;", {{"a", "1"}}, "a=1;"},
             {"a=1", {{"a", "1"}}, "a=1;"},
             {"a=1; b=2", {{"B", "3"}}, "a=1;B=3;"},
             {" A=0 ;; x ;a=5;", {{"a", "1"}}, "a=1;x;"},
             {"a=1;", {{"b", "2"}, {"c", "3"}}, "a=1;b=2;c=3;"},
             {"a=1", {}, "a=1"},
         }) {
        EXPECT_EQ(merge_list_entries(c.current, c.pairs), c.merged) << c.current;
    }
}

TEST(TweakRulesTest, ListEntriesOnAMissingValueOrWithAFinalSemicolon) {
    test::FakeSystem system;
    // The empty optional means there is no assumed value, so a missing value cannot match here.
    const TweakSetting setting{reg_target(kGpuPreferences, kGpuGlobal), std::nullopt,
                               ListEntries{{{"SwapEffectUpgradeEnable", "1"}}}};
    struct Case {
        std::optional<std::string> stored;
        SettingValue desired;
        bool matches;
    };
    // Matching compares the stored text with the merged text, not the entries. The last row holds
    // the right entry but lacks the final semicolon, so it counts as different and applying would
    // rewrite it.
    for (const Case& c :
         std::vector<Case>{{std::nullopt, sz("SwapEffectUpgradeEnable=1;"), false},
                           {"SwapEffectUpgradeEnable=1;", sz("SwapEffectUpgradeEnable=1;"), true},
                           {"SwapEffectUpgradeEnable=1", sz("SwapEffectUpgradeEnable=1;"), false}}) {
        if (c.stored)
            system.put(RegHive::CurrentUser, kGpuPreferences, kGpuGlobal, RegSz{*c.stored});
        else
            system.erase(RegHive::CurrentUser, kGpuPreferences, kGpuGlobal);
        // Calls the state reader directly on a span over the single setting, without an engine, a
        // catalogue or a journal.
        const auto statuses = read_tweak_state(system, std::span(&setting, 1));
        ASSERT_TRUE(statuses);
        ASSERT_EQ(statuses->size(), 1u);
        EXPECT_EQ((*statuses)[0].desired, c.desired) << c.stored.value_or("(missing)");
        EXPECT_EQ((*statuses)[0].matches, c.matches) << c.stored.value_or("(missing)");
    }
}

}  // namespace
}  // namespace veltra::optimizer
