/*
 * Pins the contents of the built-in tweak catalogue, so that an accidental edit to an entry, its
 * order or its flags fails a test. Small helpers walk the one shared catalogue and hand out
 * references and pointers into it; the tests then check it as a whole through rules and counts,
 * and in detail through selected entries. The counts depend on each other: 136 entries hold 156
 * settings, so adding or removing an entry means updating several tables together. The last tests
 * cover the functions that build settings, the lookup by id and the JSON names of the enums.
 */
#include "optimizer/tweak_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace veltra::optimizer {
namespace {

using ::testing::UnorderedElementsAreArray;

const std::vector<TweakDefinition>& catalogue() {
    return tweak_catalogue();
}

// A reference has to be returned even for an unknown id, and a fatal assertion cannot be used in a
// function that returns a value. The failure is therefore recorded and the first entry handed
// back, so the caller's own comparisons may fail too; the message with the id names the real
// cause.
const TweakDefinition& tweak(std::string_view id) {
    auto found = find_tweak(id);
    if (!found) {
        ADD_FAILURE() << "no tweak " << id;
        return catalogue().front();
    }
    // The first star unwraps the lookup result, the second follows the pointer to the entry inside
    // it.
    return **found;
}

// Ids come back in catalogue order, but the callers compare them without regard to order, so
// moving an entry does not disturb those checks.
std::vector<std::string> ids_where(const std::function<bool(const TweakDefinition&)>& keep) {
    std::vector<std::string> ids;
    for (const TweakDefinition& t : catalogue()) {
        if (keep(t)) {
            ids.emplace_back(t.id);
        }
    }
    return ids;
}

// Every setting of the catalogue, with the entry it belongs to.
std::vector<std::pair<const TweakDefinition*, const TweakSetting*>> all_settings() {
    // The pairs point into the catalogue itself. Both loops must bind by reference: with a copy of
    // the entry or the setting, the stored addresses would dangle after each round.
    std::vector<std::pair<const TweakDefinition*, const TweakSetting*>> out;
    for (const TweakDefinition& t : catalogue()) {
        for (const TweakSetting& s : t.settings) {
            out.emplace_back(&t, &s);
        }
    }
    return out;
}

// Builds the full nesting that a setting value needs: the number as a registry dword, inside the
// optional value of a registry setting, inside the general value type.
sys::SettingValue dword(std::uint32_t v) {
    return sys::RegistrySettingValue{sys::RegDword{v}};
}

// The hive is left out because registry_target supplies the current user's hive and expects a path
// relative to it.
constexpr std::string_view kAdvanced = R"(Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced)";

// Both insertions report through second whether the text was new, so a repeat is caught at its
// second occurrence and named in the message.
TEST(TweakCatalogueTest, HasUniqueIdsAndNamesEachPrefixedByItsCategory) {
    ASSERT_EQ(catalogue().size(), 136u);
    std::set<std::string_view> ids;
    std::set<std::string_view> names;
    for (const TweakDefinition& t : catalogue()) {
        EXPECT_TRUE(ids.insert(t.id).second) << "repeated id " << t.id;
        EXPECT_TRUE(names.insert(t.name).second) << "repeated name " << t.name;
        // The prefix comes from the JSON name of the category, so renaming a category there also
        // invalidates the ids of its entries. For power.high_performance the prefix is "power."
        // and high_performance remains.
        const std::string prefix = std::string(json::enum_name(t.category)) + ".";
        EXPECT_TRUE(t.id.starts_with(prefix)) << t.id;
        // The prefix check above does not stop the test, so an id shorter than its prefix can get
        // here. Clamping the start keeps substr from throwing; the rest is then empty and fails
        // the next check.
        const std::string_view short_name = t.id.substr(std::min(prefix.size(), t.id.size()));
        EXPECT_FALSE(short_name.empty()) << t.id;
        // Only lower-case ASCII letters and underscores may follow the prefix. A digit is refused,
        // so a name such as cpu_min_100 could not enter the catalogue.
        EXPECT_TRUE(std::ranges::all_of(short_name, [](char c) {
            return (c >= 'a' && c <= 'z') || c == '_';
        })) << t.id;
        EXPECT_FALSE(t.description.empty() || t.benefit.empty() || t.drawbacks.empty()) << t.id;
    }
}

TEST(TweakCatalogueTest, CountsEntriesPerCategory) {
    // The eight numbers add up to 136, the catalogue size. A category without entries would have
    // no key in the counted map, and the comparison would fail for that too.
    const std::map<TweakCategory, std::size_t> expected{
        {TweakCategory::Power, 11},   {TweakCategory::Gaming, 14},     {TweakCategory::Visual, 18},
        {TweakCategory::Input, 18},   {TweakCategory::Taskbar, 24},    {TweakCategory::Explorer, 26},
        {TweakCategory::Privacy, 13}, {TweakCategory::Background, 12},
    };
    std::map<TweakCategory, std::size_t> counted;
    for (const TweakDefinition& t : catalogue()) {
        ++counted[t.category];
    }
    EXPECT_EQ(counted, expected);
}

TEST(TweakCatalogueTest, FirstAndLastEntryOfEachCategoryStandAtTheirPositions) {
    // Positions count from 1. Since the order of the catalogue is fixed by them, inserting an
    // entry in the middle shifts the later ones and breaks their rows.
    const std::pair<std::size_t, std::string_view> cases[] = {
        {1, "power.high_performance"},
        {100, "power.video_quality"},
        {7, "gaming.sticky_keys_shortcut"},
        {102, "gaming.no_ducking"},
        {2, "visual.reduce_animations"},
        {117, "visual.wide_text_cursor"},
        {6, "input.disable_mouse_acceleration"},
        {111, "input.touch_double_space_off"},
        {53, "taskbar.align_left"},
        {123, "taskbar.resize_alone"},
        {71, "explorer.show_extensions"},
        {136, "explorer.desktop_icons_off"},
        {19, "privacy.advertising_id_off"},
        {92, "privacy.resume_off"},
        {23, "background.tips_off"},
        {112, "background.notifications_longer"},
        // the ends of the leading group and of the two mixed groups
        {28, "background.start_recommendations_off"},
        {29, "power.usb_suspend_off"},
        {98, "power.display_always_on"},
        {113, "visual.scrollbars_always"},
    };
    // This has to be fatal: the loop indexes up to position 136 without a bounds check, which a
    // shorter catalogue could not satisfy.
    ASSERT_EQ(catalogue().size(), 136u);
    for (const auto& [position, id] : cases) {
        EXPECT_EQ(catalogue()[position - 1].id, id) << "position " << position;
    }
}

TEST(TweakCatalogueTest, CountsSettingsPerEntry) {
    std::map<std::size_t, std::size_t> histogram;
    for (const TweakDefinition& t : catalogue()) {
        ++histogram[t.settings.size()];
    }
    // Keys are settings per entry, values are how many entries have that many. They cover 124 + 8
    // + 2 + 1 + 1 = 136 entries and 124 + 16 + 6 + 4 + 6 = 156 settings. There is no key 0, so an
    // entry without settings fails here.
    EXPECT_EQ(histogram, (std::map<std::size_t, std::size_t>{{1, 124}, {2, 8}, {3, 2}, {4, 1}, {6, 1}}));

    // Entries with a single setting are left to the histogram; those with more are listed by id
    // below, so that an extra setting in one entry cannot be hidden by a lost one in another.
    auto with = [](std::size_t n) {
        return ids_where([n](const TweakDefinition& t) { return t.settings.size() == n; });
    };
    EXPECT_THAT(with(2), UnorderedElementsAreArray<std::string>({
                             "visual.disable_fades",
                             "visual.disable_shadows",
                             "gaming.captures_off",
                             "privacy.cloud_search_off",
                             "visual.dark_mode",
                             "input.fast_key_repeat",
                             "taskbar.never_combine",
                             "privacy.lock_screen_notifications_off",
                         }));
    EXPECT_THAT(with(3), UnorderedElementsAreArray<std::string>(
                             {"background.settings_suggestions_off", "gaming.layout_hotkeys_off"}));
    EXPECT_THAT(with(4), UnorderedElementsAreArray<std::string>({"privacy.personal_dictionary_off"}));
    EXPECT_THAT(with(6), UnorderedElementsAreArray<std::string>({"visual.reduce_animations"}));
}

TEST(TweakCatalogueTest, CountsTargetAndDesiredKinds) {
    std::map<std::string, std::size_t> kinds;
    for (const auto& [t, s] : all_settings()) {
        // The name stays empty unless one of the allowed pairs of target and desired kind matches,
        // and the assertion after the switch turns an empty name into a failure. A new pair
        // therefore needs a branch here as well as a row in the table.
        std::string kind;
        switch (sys::setting_target_type(s->target)) {
            case sys::SettingTargetType::Registry:
                if (const auto* exact = std::get_if<Exact>(&s->desired)) {
                    // std::get throws if an exact value on a registry target is not a registry
                    // value, which ends the test as a failure.
                    const auto& value = std::get<sys::RegistrySettingValue>(exact->value).value;
                    // An empty optional stands for deleting the registry value. It must be ruled
                    // out before the value is dereferenced for its type.
                    ASSERT_TRUE(value.has_value()) << t->id << ": a tweak never wants a value deleted";
                    kind = std::string("registry exact ") +
                           std::string(json::enum_name(sys::reg_value_type(*value)));
                } else if (std::holds_alternative<ListEntries>(s->desired)) {
                    kind = "registry list";
                }
                break;
            case sys::SettingTargetType::Spi:
                if (std::holds_alternative<Exact>(s->desired)) {
                    kind = "spi exact";
                } else if (std::holds_alternative<ClearFlags>(s->desired)) {
                    kind = "spi clear";
                }
                break;
            case sys::SettingTargetType::PowerSetting:
                if (std::holds_alternative<Exact>(s->desired)) {
                    kind = "power exact";
                }
                break;
            case sys::SettingTargetType::ActivePowerScheme:
                if (std::holds_alternative<HighPerformancePlan>(s->desired)) {
                    kind = "plan";
                }
                break;
        }
        ASSERT_FALSE(kind.empty()) << t->id << ": desired kind does not fit its target";
        ++kinds[kind];
    }
    // The rows add up to the same 156 settings as the histogram of settings per entry. The three
    // sz values are those of gaming.layout_hotkeys_off, so any other string setting would change
    // this count.
    EXPECT_EQ(kinds, (std::map<std::string, std::size_t>{
                         {"registry exact dword", 111},
                         {"registry exact sz", 3},
                         {"registry list", 3},
                         {"spi exact", 25},
                         {"spi clear", 3},
                         {"power exact", 10},
                         {"plan", 1},
                     }));
}

TEST(TweakCatalogueTest, ValuesMatchTheKindTheirTargetTakes) {
    for (const auto& [t, s] : all_settings()) {
        if (const auto* spi = std::get_if<sys::SpiTarget>(&s->target)) {
            // The system parameter itself determines which kind of value it takes. An exact value
            // must be of that kind, while a desired state that is not exact is accepted only on a
            // flags word.
            const sys::SpiValueKind takes = sys::spi_setting_value_kind(spi->setting);
            if (const auto* exact = std::get_if<Exact>(&s->desired)) {
                const auto* value = std::get_if<sys::SpiSettingValue>(&exact->value);
                ASSERT_NE(value, nullptr) << t->id;
                EXPECT_EQ(sys::spi_value_kind(value->value), takes) << t->id;
            } else {
                EXPECT_EQ(takes, sys::SpiValueKind::Flags) << t->id << ": only a flags word can be cleared";
            }
        }
        if (const auto* power = std::get_if<sys::PowerSettingTarget>(&s->target)) {
            // The scheme is left blank in the target, so no entry is tied to one particular power
            // plan.
            EXPECT_EQ(power->scheme, "") << t->id << ": the active scheme is meant";
            // The setting kind is stored twice, in the target and in the value, and the two must
            // agree. A desired state other than an exact one makes std::get throw.
            const auto* value = std::get_if<sys::PowerSettingValue>(&std::get<Exact>(s->desired).value);
            ASSERT_NE(value, nullptr) << t->id;
            EXPECT_EQ(value->setting, power->setting) << t->id;
        }
        if (const auto* registry = std::get_if<sys::RegistryTarget>(&s->target)) {
            // Entries write only to the current user's hive, which goes together with the later
            // check that no entry requires admin rights.
            EXPECT_EQ(registry->hive, sys::RegHive::CurrentUser) << t->id;
            // A path is relative to its hive; a "CV" left unexpanded or a stray separator breaks it.
            EXPECT_FALSE(registry->path.starts_with("CV\\") || registry->path.starts_with("HKEY")) << t->id;
            // The test for an empty path comes first because front and back must not be called on
            // an empty string. In ordinary literals each pair of backslashes is one character, so
            // the last search looks for two separators in a row.
            EXPECT_FALSE(registry->path.empty() || registry->path.front() == '\\' ||
                         registry->path.back() == '\\' || registry->path.find("\\\\") != std::string::npos)
                << t->id << ": " << registry->path;
            EXPECT_FALSE(registry->name.empty()) << t->id;
            if (const auto* exact = std::get_if<Exact>(&s->desired)) {
                EXPECT_TRUE(std::holds_alternative<sys::RegistrySettingValue>(exact->value)) << t->id;
            }
        }
    }
}

TEST(TweakCatalogueTest, ValueWhenAbsentIsADwordOfARegistrySetting) {
    std::size_t with_absent = 0;
    for (const auto& [t, s] : all_settings()) {
        // Having no value for the absent case is legitimate, and such settings are skipped; the
        // total at the end keeps them from growing unnoticed.
        if (!s->value_when_absent) {
            continue;
        }
        ++with_absent;
        EXPECT_EQ(sys::setting_target_type(s->target), sys::SettingTargetType::Registry) << t->id;
        const auto* value = std::get_if<sys::RegistrySettingValue>(&*s->value_when_absent);
        ASSERT_NE(value, nullptr) << t->id;
        // Both fatal checks guard the dereference below: first that it is a registry value, then
        // that it holds data and is not an empty optional.
        ASSERT_TRUE(value->value.has_value()) << t->id;
        EXPECT_EQ(sys::reg_value_type(*value->value), sys::RegValueType::Dword) << t->id;
    }
    // This counts settings, 90 of the 156. The equal number for build 10240 in the next test
    // counts entries and has nothing to do with it.
    EXPECT_EQ(with_absent, 90u);
}

TEST(TweakCatalogueTest, CountsMinimumBuilds) {
    std::map<std::uint32_t, std::size_t> builds;
    for (const TweakDefinition& t : catalogue()) {
        ++builds[t.min_build];
    }
    // The rows add up to 136, so each entry is counted once under its minimum build. Raising the
    // build of one entry changes two rows.
    EXPECT_EQ(builds, (std::map<std::uint32_t, std::size_t>{
                          {10240, 90},
                          {15063, 2},
                          {16299, 1},
                          {17134, 6},
                          {17763, 6},
                          {18362, 5},
                          {19041, 4},
                          {19042, 1},
                          {22000, 11},
                          {22621, 4},
                          {22631, 4},
                          {26100, 2},
                      }));
}

TEST(TweakCatalogueTest, FlagsRiskAndAdminRights) {
    const std::vector<std::string> recommended{
        "power.high_performance",
        "visual.reduce_animations",
        "visual.disable_fades",
        "gaming.sticky_keys_shortcut",
        "gaming.filter_keys_shortcut",
        "gaming.toggle_keys_shortcut",
        "gaming.game_mode",
        "gaming.background_recording_off",
        "privacy.advertising_id_off",
        "privacy.language_list_off",
        "background.tips_off",
        "background.welcome_experience_off",
        "background.finish_setup_off",
        "background.settings_suggestions_off",
        "explorer.show_extensions",
        "explorer.sync_ads_off",
        "privacy.tailored_experiences_off",
    };
    // The one-click set is derived from the recommended one, which fixes the rule that each
    // recommended entry is also one-click. The reverse does not hold:
    // gaming.controller_game_bar_off is one-click without being recommended.
    std::vector<std::string> one_click = recommended;
    one_click.push_back("gaming.controller_game_bar_off");

    EXPECT_THAT(ids_where([](const TweakDefinition& t) { return t.recommended; }),
                UnorderedElementsAreArray(recommended));
    EXPECT_THAT(ids_where([](const TweakDefinition& t) { return t.one_click; }),
                UnorderedElementsAreArray(one_click));
    EXPECT_THAT(ids_where([](const TweakDefinition& t) { return t.requires_signout; }),
                UnorderedElementsAreArray<std::string>({
                    "gaming.layout_hotkeys_off",
                    "visual.taskbar_animations_off",
                    "visual.selection_rectangle_off",
                    "visual.icon_label_shadows_off",
                    "visual.scrollbars_always",
                    "input.print_screen_free",
                    "taskbar.small_buttons",
                    "taskbar.shake_to_minimize",
                    "explorer.desktop_icons_off",
                }));
    // Risk levels above low exist in the enum, but no entry uses them. An entry that is riskier or
    // needs admin rights has to change this loop deliberately.
    for (const TweakDefinition& t : catalogue()) {
        EXPECT_FALSE(t.requires_admin) << t.id;
        EXPECT_EQ(t.risk, Risk::Low) << t.id;
    }
}

TEST(TweakCatalogueTest, SettingsLocationsJoinTheirLevelsWithTheSeparator) {
    // The separator includes the space on either side of the mark. The mark is not ASCII and takes
    // several bytes, so the loop below advances by size() and not by three characters.
    constexpr std::string_view kSeparator = " › ";
    for (const TweakDefinition& t : catalogue()) {
        std::string_view rest = t.settings_location;
        while (true) {
            const std::size_t at = rest.find(kSeparator);
            // Without a further separator at is npos, and substr then takes all that is left.
            // "Control Panel › Power Options" thus yields Control Panel and then Power Options.
            const std::string_view level = rest.substr(0, at);
            // An empty level arises from an empty location, a leading or trailing separator, or
            // two in a row.
            EXPECT_FALSE(level.empty()) << t.id;
            // A mark still found inside a level was not surrounded by its two spaces; a plain > in
            // place of the mark is caught on the next line.
            EXPECT_EQ(level.find("›"), std::string_view::npos) << t.id << ": " << t.settings_location;
            EXPECT_EQ(level.find('>'), std::string_view::npos) << t.id << ": " << t.settings_location;
            if (at == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(at + kSeparator.size());
        }
    }
}

TEST(TweakCatalogueTest, SpotChecksOfWholeEntries) {
    const TweakDefinition& first = catalogue().front();
    EXPECT_EQ(first.id, "power.high_performance");
    EXPECT_EQ(first.name, "Use the High performance power plan");
    EXPECT_EQ(first.settings_location, "Control Panel › Power Options");
    // The braces fill a setting in the order target, value when absent, desired state. The same
    // order applies to the other expected settings in this test.
    EXPECT_EQ(
        first.settings,
        (std::vector<TweakSetting>{{sys::ActivePowerSchemeTarget{}, std::nullopt, HighPerformancePlan{}}}));
    EXPECT_EQ(first.drawbacks,
              "Higher power draw, more heat and fan noise, and noticeably shorter battery life on laptops. "
              "Not recommended while running on battery.");
    EXPECT_EQ(first.category, TweakCategory::Power);
    EXPECT_TRUE(first.recommended && first.one_click && !first.requires_signout);
    EXPECT_EQ(first.min_build, 10240u);

    // This is the entry at position 136, so an entry appended to the catalogue fails here as well
    // as in the size checks.
    const TweakDefinition& last = catalogue().back();
    EXPECT_EQ(last.id, "explorer.desktop_icons_off");
    EXPECT_EQ(last.name, "Hide all desktop icons");
    EXPECT_EQ(last.settings_location, "Desktop › right-click › View");
    EXPECT_EQ(
        last.settings,
        (std::vector<TweakSetting>{{registry_target(kAdvanced, "HideIcons"), dword(0), Exact{dword(1)}}}));
    EXPECT_TRUE(last.requires_signout && !last.recommended && !last.one_click);

    // Both settings must carry the same values, absent 0 and desired 2; comparing whole vectors
    // also fixes their order.
    const TweakDefinition& never_combine = tweak("taskbar.never_combine");
    EXPECT_EQ(never_combine.settings,
              (std::vector<TweakSetting>{
                  {registry_target(kAdvanced, "TaskbarGlomLevel"), dword(0), Exact{dword(2)}},
                  {registry_target(kAdvanced, "MMTaskbarGlomLevel"), dword(0), Exact{dword(2)}},
              }));
    EXPECT_EQ(never_combine.name, "Show a labelled button for every window");

    // Absent values that differ from the usual 1 and 0.
    EXPECT_EQ(tweak("explorer.show_hidden").settings,
              (std::vector<TweakSetting>{{registry_target(kAdvanced, "Hidden"), dword(2), Exact{dword(1)}}}));
    // Here no value is stated for the absent case, which is different from stating 0: an empty
    // optional does not compare equal to dword(0).
    EXPECT_EQ(
        tweak("explorer.open_this_pc").settings,
        (std::vector<TweakSetting>{{registry_target(kAdvanced, "LaunchTo"), std::nullopt, Exact{dword(1)}}}));

    const std::string_view gpu = R"(Software\Microsoft\DirectX\UserGpuPreferences)";
    // The desired state names two key and value pairs for one registry value instead of giving its
    // whole text. The order of the pairs counts in the comparison.
    EXPECT_EQ(tweak("gaming.auto_hdr").settings,
              (std::vector<TweakSetting>{
                  {registry_target(gpu, "DirectXUserGlobalSettings"), std::nullopt,
                   ListEntries{{{"SwapEffectUpgradeEnable", "1"}, {"AutoHDREnable", "1"}}}}}));

    // The number is stored as text: a dword 3 would be another type and would not compare equal.
    const sys::SettingValue layout_off = sys::RegistrySettingValue{sys::RegSz{"3"}};
    EXPECT_EQ(
        tweak("gaming.layout_hotkeys_off").settings,
        (std::vector<TweakSetting>{
            {registry_target(R"(Keyboard Layout\Toggle)", "Hotkey"), std::nullopt, Exact{layout_off}},
            {registry_target(R"(Keyboard Layout\Toggle)", "Language Hotkey"), std::nullopt,
             Exact{layout_off}},
            {registry_target(R"(Keyboard Layout\Toggle)", "Layout Hotkey"), std::nullopt, Exact{layout_off}},
        }));

    // ClearFlags carries the bits to be cleared, not the resulting word. The mask 0x4 has a single
    // bit set, so the other bits are not part of the desired state.
    EXPECT_EQ(tweak("gaming.sticky_keys_shortcut").settings,
              (std::vector<TweakSetting>{
                  {sys::SpiTarget{sys::SpiSetting::StickyKeys}, std::nullopt, ClearFlags{0x4}}}));
    EXPECT_EQ(tweak("input.disable_mouse_acceleration").settings,
              (std::vector<TweakSetting>{{sys::SpiTarget{sys::SpiSetting::MouseAcceleration}, std::nullopt,
                                          Exact{sys::SpiSettingValue{sys::SpiMouse{{0, 0, 0}}}}}}));
    EXPECT_EQ(tweak("background.notifications_longer").settings,
              (std::vector<TweakSetting>{{sys::SpiTarget{sys::SpiSetting::NotificationDuration}, std::nullopt,
                                          Exact{sys::SpiSettingValue{sys::SpiNumber{15}}}}}));
    // The cooling policy appears in both target and value, as the rule on matching kinds demands,
    // and the blank first field leaves the scheme unnamed.
    EXPECT_EQ(tweak("power.active_cooling").settings,
              (std::vector<TweakSetting>{
                  {sys::PowerSettingTarget{"", sys::PowerSettingKind::CoolingPolicy}, std::nullopt,
                   Exact{sys::PowerSettingValue{sys::PowerSettingKind::CoolingPolicy, 1}}}}));

    const std::string_view icons =
        R"(Software\Microsoft\Windows\CurrentVersion\Explorer\HideDesktopIcons\NewStartPanel)";
    // The direction is the reverse of most entries checked here: absent counts as 1 and the tweak
    // wants 0.
    EXPECT_EQ(tweak("explorer.desktop_this_pc").settings,
              (std::vector<TweakSetting>{{registry_target(icons, "{20D04FE0-3AEA-1069-A2D8-08002B30309D}"),
                                          dword(1), Exact{dword(0)}}}));

    const TweakDefinition& dictionary = tweak("privacy.personal_dictionary_off");
    // The fourth argument is false throughout, so the trailing 0 is ignored and the absent value
    // stays empty. The first two settings want 1 and the last two want 0, all under one entry.
    EXPECT_EQ(dictionary.settings,
              (std::vector<TweakSetting>{
                  registry_setting(R"(Software\Microsoft\InputPersonalization)",
                                   "RestrictImplicitInkCollection", 1, false, 0),
                  registry_setting(R"(Software\Microsoft\InputPersonalization)",
                                   "RestrictImplicitTextCollection", 1, false, 0),
                  registry_setting(R"(Software\Microsoft\InputPersonalization\TrainedDataStore)",
                                   "HarvestContacts", 0, false, 0),
                  registry_setting(R"(Software\Microsoft\Personalization\Settings)", "AcceptedPrivacyPolicy",
                                   0, false, 0),
              }));
    EXPECT_EQ(dictionary.settings_location,
              "Settings › Privacy & security › Inking & typing personalization");

    EXPECT_EQ(tweak("background.finish_setup_off").name,
              "Turn off \"finish setting up your device\" prompts");
}

TEST(TweakCatalogueTest, ConstructorsBuildCurrentUserRegistrySettings) {
    EXPECT_EQ(registry_target("A\\B", "V"),
              sys::SettingTarget(sys::RegistryTarget{sys::RegHive::CurrentUser, "A\\B", "V"}));
    // The third argument is the desired number and the last the one for the absent case: 7 and 9
    // differ so that swapping them would show.
    EXPECT_EQ(registry_setting("A", "V", 7, true, 9),
              (TweakSetting{registry_target("A", "V"), dword(9), Exact{dword(7)}}));
    // Without a value-when-absent the given absent number is ignored.
    EXPECT_EQ(registry_setting("A", "V", 7, false, 9),
              (TweakSetting{registry_target("A", "V"), std::nullopt, Exact{dword(7)}}));
    // The shorthand takes only the value name; path, text value and the empty absent case are
    // built in. It must match the entries of gaming.layout_hotkeys_off.
    EXPECT_EQ(layout_toggle_setting("Hotkey"),
              (TweakSetting{registry_target(R"(Keyboard Layout\Toggle)", "Hotkey"), std::nullopt,
                            Exact{sys::RegistrySettingValue{sys::RegSz{"3"}}}}));
}

TEST(TweakCatalogueTest, FindTweakMatchesTheIdExactly) {
    auto found = find_tweak("taskbar.small_buttons");
    ASSERT_TRUE(found.has_value());
    // Addresses are compared, so the lookup has to return a pointer into the shared catalogue and
    // not to a copy. Index 117 is position 118.
    EXPECT_EQ(*found, &catalogue()[117]);

    // The near misses show that case, a trailing space and a bare category all prevent a match,
    // and that an empty id is treated as unknown like any other.
    for (std::string_view id : {"Taskbar.small_buttons", "taskbar.small_buttons ", "taskbar", ""}) {
        auto missing = find_tweak(id);
        ASSERT_FALSE(missing.has_value()) << id;
        // The error repeats the id unchanged between quotes, so the trailing space remains visible
        // and the empty id gives tweak ''.
        EXPECT_EQ(missing.error(), AppError::not_found("tweak '" + std::string(id) + "'"));
    }

    // The first of two equal ids wins.
    std::vector<TweakDefinition> own(2, catalogue().front());
    own[0].name = "first";
    own[1].name = "second";
    auto first = find_tweak(own, "power.high_performance");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)->name, "first");
}

TEST(TweakCatalogueTest, JsonNamesOfRiskAndCategory) {
    EXPECT_EQ(json::enum_json(Risk::Low), "low");
    EXPECT_EQ(json::enum_json(Risk::Medium), "medium");
    EXPECT_EQ(json::enum_json(Risk::High), "high");
    EXPECT_EQ(json::enum_json(TweakCategory::Power), "power");
    EXPECT_EQ(json::enum_json(TweakCategory::Background), "background");
    // Reading is as strict about case as writing is regular: the lower-case name gives the
    // category back, while Taskbar with a capital yields no value.
    EXPECT_EQ(json::read_enum<TweakCategory>(json::Json("taskbar")), TweakCategory::Taskbar);
    EXPECT_FALSE(json::read_enum<TweakCategory>(json::Json("Taskbar")).has_value());
}

}  // namespace
}  // namespace veltra::optimizer
