/*
 * Compares the system's settings with what the catalogue wants, and lists, verifies, applies and
 * reverts tweaks on that basis. read_each_setting reads a value and has resolve_desired work out
 * the concrete target from it; listings and apply_tweak share this path and so agree on what
 * already matches. Changes are written and undone through the recovery journal, with the affected
 * keys held from before the read until the work is done. Texts that depend only on the catalogue
 * are made once per engine and reused by later calls. In a listing, a tweak that cannot be read
 * becomes an entry with an error state and does not end the listing.
 */
#include "optimizer/tweak_engine.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/record_fields.h"
#include "base/text.h"
#include "recovery/apply.h"
#include "sys/setting_ops.h"

namespace veltra::optimizer {

namespace {

using sys::SettingValue;

// Builds from which the combined taskbar buttons can be turned off again.
constexpr std::uint32_t kNeverCombineFirstBuild = 22631;
constexpr std::uint32_t kWindows11FirstBuild = 22000;
// Below this build, every tweak runs on every Windows 10 release still supported.
constexpr std::uint32_t kWindows10RequirementBuild = 19042;
constexpr std::string_view kVisualEffectsPage = "ms-settings:easeofaccess-visualeffects";
constexpr std::string_view kWindows10VisualEffectsPage = "ms-settings:easeofaccess-display";

// Serves two tables: in the wording table the replacement takes the place of the prefix and the
// rest of the location is kept, in the page table it is the complete address.
struct PrefixRow {
    std::string_view prefix;
    std::string_view replacement;
};

// First match wins, so the longer prefixes come first.
constexpr std::array<PrefixRow, 10> kWindows10Wording{{
    {"Settings › Accessibility › Visual effects", "Settings › Ease of Access › Display"},
    {"Settings › Accessibility", "Settings › Ease of Access"},
    {"Settings › Privacy & security › Search permissions", "Settings › Search › Permissions & History"},
    {"Settings › Privacy & security", "Settings › Privacy"},
    {"Settings › Bluetooth & devices", "Settings › Devices"},
    {"Settings › Time & language › Typing", "Settings › Devices › Typing"},
    {"Settings › System › Notifications › Additional settings",
     "Settings › System › Notifications & actions"},
    {"Settings › System › Notifications", "Settings › System › Notifications & actions"},
    {"Settings › System › Power", "Settings › System › Power & sleep"},
    {"Settings › System › Display › Graphics", "Settings › System › Display › Graphics settings"},
}};

// The prefixes use the Windows 11 wording, so a location must be looked up as the catalogue holds
// it, before settings_location_for_build rewrites it.
constexpr std::array<PrefixRow, 31> kSettingsPages{{
    {"Settings › Accessibility › Visual effects", kVisualEffectsPage},
    {"Settings › Accessibility › Text cursor", "ms-settings:easeofaccess-cursor"},
    {"Settings › Personalization › Themes", "ms-settings:themes"},
    {"Settings › Accessibility › Keyboard", "ms-settings:easeofaccess-keyboard"},
    {"Settings › Accessibility › Narrator", "ms-settings:easeofaccess-narrator"},
    {"Settings › Gaming › Game Mode", "ms-settings:gaming-gamemode"},
    {"Settings › Gaming › Captures", "ms-settings:gaming-gamedvr"},
    {"Settings › Gaming › Xbox Game Bar", "ms-settings:gaming-gamebar"},
    {"Settings › Personalization › Colors", "ms-settings:colors"},
    {"Settings › Personalization › Taskbar", "ms-settings:taskbar"},
    {"Settings › Personalization › Start", "ms-settings:personalization-start"},
    {"Settings › Personalization › Lock screen", "ms-settings:lockscreen"},
    {"Settings › Personalization › Dynamic Lighting", "ms-settings:personalization-lighting"},
    {"Settings › Privacy & security › General", "ms-settings:privacy"},
    {"Settings › Privacy & security › Search permissions", "ms-settings:search-permissions"},
    {"Settings › Privacy & security › Speech", "ms-settings:privacy-speech"},
    {"Settings › Privacy & security › Voice activation", "ms-settings:privacy-voiceactivation"},
    {"Settings › Privacy & security › Inking", "ms-settings:privacy-speechtyping"},
    {"Settings › Privacy & security › Diagnostics", "ms-settings:privacy-feedback"},
    {"Settings › System › Notifications", "ms-settings:notifications"},
    {"Settings › System › Storage", "ms-settings:storagesense"},
    {"Settings › System › Power", "ms-settings:powersleep"},
    {"Settings › System › Multitasking", "ms-settings:multitasking"},
    {"Settings › System › Clipboard", "ms-settings:clipboard"},
    {"Settings › System › For developers", "ms-settings:developers"},
    {"Settings › System › Display › Graphics", "ms-settings:display-advancedgraphics"},
    {"Settings › Bluetooth & devices › Mouse", "ms-settings:mousetouchpad"},
    {"Settings › Bluetooth & devices › AutoPlay", "ms-settings:autoplay"},
    {"Settings › Bluetooth & devices › Printers", "ms-settings:printers"},
    {"Settings › Time & language › Typing", "ms-settings:typing"},
    {"Settings › Accounts › Sign-in options", "ms-settings:signinoptions"},
}};

// Builds 1 to 21999 are Windows 10, whose Settings app words some places otherwise; 0 is an
// unknown build.
constexpr bool windows10_wording(std::uint32_t build) {
    return build != 0 && build < kWindows11FirstBuild;
}

bool is_never_combine(const TweakDefinition& tweak) {
    return tweak.id == kNeverCombineTweak;
}

// The builds of Windows 11 on which the taskbar always combines its buttons.
bool always_combines(std::uint32_t build) {
    // True for 22000 up to 22630 and false from 22631 on. An unknown build, 0, lies outside the
    // range as well.
    return build >= kWindows11FirstBuild && build < kNeverCombineFirstBuild;
}

// A tweak this build cannot run is still listed while the journal has an active entry for it,
// which keeps it within the user's reach for undoing. The two build tests must stay in step with
// requirement_error, which gives such an entry its message. With an unknown build nothing is
// hidden.
bool offered_on(const TweakDefinition& tweak, std::uint32_t build, bool has_active_entry) {
    if (build == 0)
        return true;
    if (build < tweak.min_build)
        return has_active_entry;
    if (is_never_combine(tweak) && always_combines(build))
        return has_active_entry;
    return true;
}

// The active plan and the plan list stay put while one listing holds the system, so each is
// read once per listing rather than once per tweak. It lives only as long as that listing.
class ListingReads final : public sys::PassedOnReads {
  public:
    using PassedOnReads::PassedOnReads;

    // Only what was read without an error is kept; a failed read is tried again.
    Result<std::vector<sys::PowerPlan>> list_power_schemes() const override {
        if (!m_plans) {
            auto plans = TRY(PassedOnReads::list_power_schemes());
            m_plans = std::move(plans);
        }
        return *m_plans;
    }
    Result<std::string> active_power_scheme() const override {
        if (!m_active_scheme)
            m_active_scheme = TRY(PassedOnReads::active_power_scheme());
        return *m_active_scheme;
    }

  private:
    // Filled from const methods without a lock, so one object must not be shared between threads;
    // list_tweaks keeps its own as a local.
    mutable std::optional<std::vector<sys::PowerPlan>> m_plans;
    mutable std::optional<std::string> m_active_scheme;
};

AppError unexpected_value_type() {
    return AppError::os("unexpected value type");
}

struct Resolved {
    SettingValue desired;
    // The active plan already counts as high performance.
    bool matches_plan = false;
};

// Turns a wanted value into the concrete one to compare with and to write. Exact ignores the
// current value, while the other forms derive the result from it, so the setting has to be read
// first. A current value of a type the form cannot work on is an error; it is never converted.
Result<Resolved> resolve_desired(const sys::SystemReads& system, const DesiredValue& wanted,
                                 const SettingValue& current) {
    if (const auto* exact = std::get_if<Exact>(&wanted))
        return Resolved{exact->value};

    if (const auto* clear = std::get_if<ClearFlags>(&wanted)) {
        const auto* spi = std::get_if<sys::SpiSettingValue>(&current);
        const auto* flags = spi ? std::get_if<sys::SpiFlags>(&spi->value) : nullptr;
        if (!flags)
            return fail(unexpected_value_type());
        // Only the mask's bits are cleared: flags 63 with mask 4 give 59. If those bits are
        // already clear, the result equals the current value and the setting counts as matching.
        return Resolved{sys::SpiSettingValue{sys::SpiFlags{flags->data & ~clear->mask}}};
    }

    if (const auto* list = std::get_if<ListEntries>(&wanted)) {
        const auto* reg = std::get_if<sys::RegistrySettingValue>(&current);
        if (!reg)
            return fail(unexpected_value_type());
        // Stays null when the registry value does not exist, and the merge then starts from an
        // empty text.
        const sys::RegSz* sz = nullptr;
        if (reg->value) {
            // A value of another registry type is refused, since the merge would replace it with a
            // REG_SZ.
            sz = std::get_if<sys::RegSz>(&*reg->value);
            if (!sz)
                return fail(unexpected_value_type());
        }
        // Nothing to merge wants nothing: an absent value stays absent rather than becoming "".
        if (list->entries.empty())
            return Resolved{current};
        return Resolved{
            sys::RegistrySettingValue{sys::RegSz{merge_list_entries(sz ? sz->data : "", list->entries)}}};
    }

    // HighPerformancePlan
    const auto* active = std::get_if<sys::PowerSchemeValue>(&current);
    if (!active)
        return fail(unexpected_value_type());
    const auto plans = TRY(system.list_power_schemes());
    const bool already = std::ranges::any_of(plans, [&](const sys::PowerPlan& plan) {
        return plan.high_performance && sys::equals_ignoring_ascii_case(plan.guid, active->guid);
    });
    // The current plan is itself the target here, so a plan flagged as high performance is kept
    // even if its GUID is neither of the two preferred ones.
    if (already)
        return Resolved{current, true};
    // High performance wins over Ultimate Performance wherever each stands in the list.
    for (std::string_view preferred : {sys::kHighPerformanceScheme, kUltimatePerformanceScheme}) {
        // The GUID is returned in the spelling of this PC's list, not in that of the constant.
        for (const auto& plan : plans)
            if (sys::equals_ignoring_ascii_case(plan.guid, preferred))
                return Resolved{sys::PowerSchemeValue{plan.guid}};
    }
    // The unsupported kind matters: build_info shows it as a tweak this PC does not support, not
    // as a failed read.
    return fail(AppError::unsupported(std::string(kNoHighPerformancePlan)));
}

// Tries plain equality first, then the two cases where different values mean the same: scheme
// GUIDs that differ only in letter case, and a missing registry value whose assumed default is the
// desired one.
bool setting_matches(const TweakSetting& setting, const SettingValue& current, const SettingValue& desired) {
    if (sys::setting_values_equal(current, desired))
        return true;
    const auto* current_scheme = std::get_if<sys::PowerSchemeValue>(&current);
    const auto* desired_scheme = std::get_if<sys::PowerSchemeValue>(&desired);
    if (current_scheme && desired_scheme)
        return sys::equals_ignoring_ascii_case(current_scheme->guid, desired_scheme->guid);
    const auto* current_reg = std::get_if<sys::RegistrySettingValue>(&current);
    // If the value is missing and Windows assumes 1, a desired 1 matches with nothing written,
    // while a desired 0 does not. Without a known default a missing value is no match here.
    if (current_reg && !current_reg->value && std::holds_alternative<sys::RegistrySettingValue>(desired) &&
        setting.value_when_absent)
        return sys::setting_values_equal(*setting.value_when_absent, desired);
    return false;
}

// Reads each setting and resolves what it should be, in order, handing each to
// `each(target, current, desired, matches)`; the target is the setting's own, or for a power
// setting a copy naming the plan that is active now, which is what it always means.
template <class Each>
Result<> read_each_setting(const sys::SystemReads& system, std::span<const TweakSetting> settings,
                           Each&& each) {
    // The first failure ends the loop and is returned, though `each` may already have been called
    // for earlier settings; what a caller has gathered by then is incomplete and must not be used.
    for (const auto& setting : settings) {
        // Declared outside the branch because `target` may point into it until `each` has
        // returned.
        std::optional<sys::SettingTarget> active_plan_target;
        const sys::SettingTarget* target = &setting.target;
        if (std::holds_alternative<sys::PowerSettingTarget>(setting.target)) {
            auto& copy = active_plan_target.emplace(setting.target);
            // The catalogue's setting is shared and constant, so the active plan's GUID goes into
            // the copy.
            std::get<sys::PowerSettingTarget>(copy).scheme = TRY(system.active_power_scheme());
            target = &copy;
        }
        SettingValue current = TRY(sys::read_setting_value(system, *target));
        Resolved resolved = TRY(resolve_desired(system, setting.desired, current));
        // Worked out before the next line moves both values away. matches_plan settles the
        // question alone, without comparing GUIDs again.
        const bool matches = resolved.matches_plan || setting_matches(setting, current, resolved.desired);
        each(*target, std::move(current), std::move(resolved.desired), matches);
    }
    return {};
}

struct ReadState {
    TweakState state = TweakState::Applied;
    std::vector<TweakDetail> details;
};

// The tweak's state and its details; `labels` and `label_texts` hold each setting's label and
// its text, in order.
Result<ReadState> read_state_and_details(const sys::SystemReads& system,
                                         std::span<const TweakSetting> settings,
                                         std::span<const std::string> labels,
                                         std::span<const std::string> label_texts) {
    // The readings are kept until all settings are read, because the labels further down may need
    // the plan names, which are fetched once at most.
    struct Reading {
        SettingValue current;
        SettingValue desired;
        bool matches = false;
    };
    std::vector<Reading> readings;
    readings.reserve(settings.size());
    std::size_t matching = 0;
    bool names_a_plan = false;
    TRY(read_each_setting(
        system, settings,
        [&](const sys::SettingTarget&, SettingValue current, SettingValue desired, bool matches) {
            // Plan names are worth a read only if some setting holds a power scheme.
            names_a_plan = names_a_plan || std::holds_alternative<sys::PowerSchemeValue>(current);
            matching += matches ? 1 : 0;
            readings.push_back(Reading{std::move(current), std::move(desired), matches});
        }));
    std::vector<sys::PowerPlan> plans;
    // Plan names only make the labels friendlier; without them the GUIDs are shown.
    if (names_a_plan) {
        if (auto listed = system.list_power_schemes())
            plans = std::move(*listed);
    }
    ReadState out;
    // Of three settings, three matches leave the state Applied, none gives NotApplied, and one or
    // two give Partial. Testing against the size first means that an empty list of settings counts
    // as Applied.
    if (matching != settings.size())
        out.state = matching == 0 ? TweakState::NotApplied : TweakState::Partial;
    out.details.reserve(settings.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
        out.details.push_back(TweakDetail{labels[i],
                                          sys::setting_value_label(readings[i].current, plans),
                                          sys::setting_value_label(readings[i].desired, plans),
                                          readings[i].matches,
                                          {label_texts[i]}});
    }
    return out;
}

}  // namespace

// The combined-buttons tweak comes first because its supported builds have a gap that min_build
// cannot express. For the others, 10240 gives "Windows 10 and Windows 11", 19045 gives "Windows 10
// (build 19045 or later) and Windows 11", 22000 gives "Windows 11" and 22621 gives "Windows 11
// (build 22621 or later)".
std::string requirement_text(const TweakDefinition& tweak) {
    if (is_never_combine(tweak))
        return fmt::format("Windows 10, Windows 11 (build {} or later)", kNeverCombineFirstBuild);
    if (tweak.min_build < kWindows10RequirementBuild)
        return "Windows 10 and Windows 11";
    if (tweak.min_build == kWindows11FirstBuild)
        return "Windows 11";
    if (tweak.min_build > kWindows11FirstBuild)
        return fmt::format("Windows 11 (build {} or later)", tweak.min_build);
    return fmt::format("Windows 10 (build {} or later) and Windows 11", tweak.min_build);
}

// Empty means that nothing is known to stand against the tweak, which includes an unknown build.
// Listing and applying both ask here, so a tweak shown as unsupported for its build is also
// refused by apply_tweak.
std::optional<std::string> requirement_error(const TweakDefinition& tweak, std::uint32_t build) {
    if (build == 0)
        return std::nullopt;
    if (build < tweak.min_build || (is_never_combine(tweak) && always_combines(build)))
        return fmt::format("Requires {} (this PC runs build {}).", requirement_text(tweak), build);
    return std::nullopt;
}

// On build 19045, "Settings › Accessibility › Keyboard" misses the first row, matches the second
// and becomes "Settings › Ease of Access › Keyboard". Locations without a matching row, and all
// locations on Windows 11 or an unknown build, come back unchanged.
std::string settings_location_for_build(std::string_view location, std::uint32_t build) {
    if (!windows10_wording(build))
        return std::string(location);
    for (const auto& row : kWindows10Wording) {
        if (location.starts_with(row.prefix))
            return fmt::format("{}{}", row.replacement, location.substr(row.prefix.size()));
    }
    return std::string(location);
}

// The view refers to the constant table and stays valid after the call. Empty means that no row
// covers the location, which settings_page reports as an error.
std::optional<std::string_view> settings_page_uri(std::string_view location) {
    for (const auto& row : kSettingsPages) {
        if (location.starts_with(row.prefix))
            return row.replacement;
    }
    return std::nullopt;
}

// Sets the given keys in a ";" list and keeps the other items in their order. Merging a=0 into
// "A=1; b=2;;a=3" gives "a=0;b=2;": the key matches in either letter case and takes the wanted
// spelling, spaces around items and empty items go, and the second item of the key is dropped.
std::string merge_list_entries(std::string_view current,
                               std::span<const std::pair<std::string, std::string>> pairs) {
    std::string working(current);
    // Each pair works on the result of the one before, so missing keys are appended in the order
    // of the pairs.
    for (const auto& [key, value] : pairs) {
        std::vector<std::string> pieces;
        bool matched = false;
        std::string_view rest = working;
        while (true) {
            const auto cut = rest.find(';');
            const std::string_view piece = trim_ascii_space(rest.substr(0, cut));
            if (!piece.empty()) {
                // An item without "=" is a key as a whole, because substr then runs to the end of
                // the piece.
                const std::string_view piece_key = piece.substr(0, piece.find('='));
                if (!sys::equals_ignoring_ascii_case(piece_key, key)) {
                    pieces.emplace_back(piece);
                } else if (!matched) {
                    // The first item of the key takes the wanted value; repeats of it go.
                    pieces.push_back(fmt::format("{}={}", key, value));
                    matched = true;
                }
            }
            // No further separator means that the piece just handled was the last one, whether or
            // not the text ended in ";".
            if (cut == std::string_view::npos)
                break;
            rest.remove_prefix(cut + 1);
        }
        if (!matched)
            pieces.push_back(fmt::format("{}={}", key, value));
        // `rest` views `working`, so the text may be replaced only now that the scan is over; the
        // pieces are copies for the same reason. The result ends in ";" even for a single item: an
        // empty text with a=0 becomes "a=0;".
        working = fmt::format("{};", fmt::join(pieces, ";"));
    }
    return working;
}

// Each status carries the target that was really read. For a power setting that names the plan
// active at that moment, so a later write goes to the same plan even if the user switches in
// between.
Result<std::vector<SettingStatus>> read_tweak_state(const sys::SystemReads& system,
                                                    std::span<const TweakSetting> settings) {
    std::vector<SettingStatus> statuses;
    statuses.reserve(settings.size());
    TRY(read_each_setting(
        system, settings,
        [&](const sys::SettingTarget& target, SettingValue current, SettingValue desired, bool matches) {
            statuses.push_back(SettingStatus{target, std::move(current), std::move(desired), matches});
        }));
    return statuses;
}

std::vector<recovery::ChangeKey> tweak_change_keys(const TweakDefinition& tweak) {
    return recovery::target_keys(tweak.settings);
}

// --- engine -------------------------------------------------------------------------------

TweakEngine::TweakEngine(std::vector<TweakDefinition> catalogue,
                         std::shared_ptr<const sys::SystemAccess> system,
                         std::shared_ptr<recovery::RecoveryJournal> journal)
    : m_catalogue(std::move(catalogue)), m_system(std::move(system)), m_journal(std::move(journal)) {}

// The texts are made on first use, and call_once makes threads that arrive together wait for one
// finished set.
const TweakEngine::ShownTexts& TweakEngine::shown_texts(const TweakDefinition& tweak) const {
    std::call_once(m_shown_once, [this] { make_shown_texts(); });
    // The tweak's position is found from its address, so the reference must be to an element of
    // m_catalogue itself; a copy of a definition would give a meaningless index.
    return m_shown[static_cast<std::size_t>(&tweak - m_catalogue.data())];
}

void TweakEngine::make_shown_texts() const {
    m_shown.reserve(m_catalogue.size());
    for (const auto& tweak : m_catalogue) {
        ShownTexts& shown = m_shown.emplace_back(ShownTexts{
            .supported_windows = requirement_text(tweak),
            .windows10_location =
                settings_location_for_build(tweak.settings_location, kWindows11FirstBuild - 1),
            .has_settings_page = settings_page_uri(tweak.settings_location).has_value(),
        });
        // A power setting's label names the setting, not the plan it is read from.
        for (const auto& setting : tweak.settings) {
            const auto& label = shown.setting_labels.emplace_back(sys::setting_target_label(setting.target));
            // `label` refers into the growing list of labels, so it is used here, before the next
            // emplace_back can move the strings.
            shown.setting_label_texts.push_back(json::fixed_fields_text(TweakDetail{.label = label}));
        }
        // Both wordings' fixed fields, written as any listing would write them.
        for (const std::uint32_t build : {kWindows11FirstBuild, kWindows11FirstBuild - 1})
            shown.fixed_fields_text[windows10_wording(build) ? 1 : 0] =
                json::fixed_fields_text(fixed_fields(tweak, shown, build));
    }
}

// Fills the fields that follow from the definition and the wording alone. State, details, message
// and entry id keep their defaults and are build_info's to set, so a field that depends on the
// system must not be added here.
TweakInfo TweakEngine::fixed_fields(const TweakDefinition& tweak, const ShownTexts& shown,
                                    std::uint32_t build) {
    return TweakInfo{
        .id = tweak.id,
        .name = tweak.name,
        .description = tweak.description,
        .benefit = tweak.benefit,
        .drawbacks = tweak.drawbacks,
        .category = tweak.category,
        .risk = tweak.risk,
        .supported_windows = shown.supported_windows,
        .requires_admin = tweak.requires_admin,
        .requires_signout = tweak.requires_signout,
        .recommended = tweak.recommended,
        .one_click = tweak.one_click,
        .settings_location =
            windows10_wording(build) ? std::string_view(shown.windows10_location) : tweak.settings_location,
        .has_settings_page = shown.has_settings_page,
    };
}

Result<const TweakDefinition*> TweakEngine::find_tweak(std::string_view id) const {
    return optimizer::find_tweak(m_catalogue, id);
}

// Has no error return: an unmet requirement or a failed read becomes the entry's state and
// message. `active_entry_id` may be null, which means the journal has no active entry for the
// tweak.
TweakInfo TweakEngine::build_info(const sys::SystemReads& system, const TweakDefinition& tweak,
                                  std::uint32_t build, const std::string* active_entry_id) const {
    const ShownTexts& shown = shown_texts(tweak);
    TweakInfo info = fixed_fields(tweak, shown, build);
    // Slot 1 holds the Windows 10 wording and slot 0 the other, which also serves an unknown
    // build. The choice has to be the one fixed_fields makes, or the ready-made text would
    // contradict the fields.
    info.fixed_fields_text = {shown.fixed_fields_text[windows10_wording(build) ? 1 : 0]};
    if (active_entry_id)
        info.applied_entry_id = *active_entry_id;
    // Checked before any setting is read, so an unsupported tweak costs no reads and carries no
    // details.
    if (auto requirement = requirement_error(tweak, build)) {
        info.state = TweakState::Unsupported;
        info.message = std::move(*requirement);
        return info;
    }
    auto read =
        read_state_and_details(system, tweak.settings, shown.setting_labels, shown.setting_label_texts);
    if (!read) {
        const AppError& error = read.error();
        // Covers a PC without a high-performance plan, for example: the detail alone is shown
        // there, while other errors get the full message text.
        if (error.kind() == ErrorKind::Unsupported) {
            info.state = TweakState::Unsupported;
            info.message = error.detail();
        } else {
            info.state = TweakState::Error;
            info.message = app_error_message(error);
        }
        return info;
    }
    info.state = read->state;
    info.details = std::move(read->details);
    return info;
}

std::vector<TweakInfo> TweakEngine::list_tweaks() const {
    // One pass over the journal for the whole listing, before the system is held.
    const auto active = m_journal->active_tweak_entry_ids();
    // One batch of reads for every tweak's state; without one, each read on its own.
    const auto batch = m_system->read_batch();
    // The reads are passed on to the batch, so `batch` is declared first and is destroyed after
    // this object.
    const ListingReads system(batch ? **batch : *m_system);
    const std::uint32_t build = system.build_number();
    std::vector<TweakInfo> infos;
    infos.reserve(m_catalogue.size());
    for (const auto& tweak : m_catalogue) {
        const auto found = active.find(tweak.id);
        const std::string* entry = found == active.end() ? nullptr : &found->second;
        if (offered_on(tweak, build, entry != nullptr))
            infos.push_back(build_info(system, tweak, build, entry));
    }
    return infos;
}

// Takes no hold on the settings, so a change running at the same time may be seen half done;
// verify_tweak is the variant that holds them.
Result<TweakInfo> TweakEngine::tweak_info(std::string_view id) const {
    const TweakDefinition* tweak = TRY(find_tweak(id));
    const auto active = m_journal->find_active_tweak_entry(tweak->id);
    return build_info(*m_system, *tweak, m_system->build_number(), active ? &active->id : nullptr);
}

Result<TweakInfo> TweakEngine::verify_tweak(std::string_view id) const {
    const TweakDefinition* tweak = TRY(find_tweak(id));
    // The hold needs a name: a temporary would be released at the end of this statement, before
    // the settings are read.
    const auto changing = m_journal->hold_changes(tweak_change_keys(*tweak));
    return tweak_info(id);
}

// Checks and reads come first and writing last, so a refused or unreadable tweak leaves the system
// untouched. The result is whatever apply_setting_changes returns.
Result<std::string> TweakEngine::apply_tweak(std::string_view id, std::optional<std::string> group,
                                             bool temporary) const {
    const TweakDefinition* tweak = TRY(find_tweak(id));
    // The new values are built from what is read here, so nothing may change them before
    // they are written.
    const auto changing = m_journal->hold_changes(tweak_change_keys(*tweak));
    if (auto requirement = requirement_error(*tweak, m_system->build_number()))
        return fail(AppError::unsupported(std::move(*requirement)));
    // Asked before the settings are read, so missing rights are reported even if the tweak is
    // already in place.
    if (tweak->requires_admin && !m_system->is_admin())
        return fail(AppError::requires_admin(std::string(tweak->name)));

    // One setting that cannot be read ends the call here, before any of the tweak's settings is
    // written.
    const auto statuses = TRY(read_tweak_state(*m_system, tweak->settings));
    // Only what differs is written and journalled; a power setting goes to the plan that was
    // active when it was read.
    std::vector<recovery::SettingChange> changes;
    for (const auto& status : statuses) {
        if (!status.matches)
            changes.push_back(recovery::SettingChange{status.target, status.desired});
    }
    // Reported as a conflict so that no journal entry arises that would have nothing to undo.
    if (changes.empty()) {
        return fail(AppError::conflict(
            fmt::format("'{}' is already in the target state; nothing was changed.", tweak->name)));
    }
    // `changing` is still in scope during this call, so the hold covers the writes as well as the
    // reads they were built from.
    return recovery::apply_setting_changes(recovery::SettingChangeRequest{
        .system = *m_system,
        .journal = *m_journal,
        .source = recovery::TweakSource{std::string(tweak->id)},
        .description = fmt::format("Tweak: {}", tweak->name),
        .changes = std::move(changes),
        .group_id = std::move(group),
        .temporary = temporary,
    });
}

// Undoes the tweak's active journal entry. The build is not checked, so a tweak can be reverted on
// a Windows version that no longer supports it.
Result<recovery::RevertOutcome> TweakEngine::revert_tweak(std::string_view id,
                                                          const recovery::UndoHandlers& handlers) const {
    const TweakDefinition* tweak = TRY(find_tweak(id));
    // What to hold is known only from the entry, yet the entry can change until the hold is in
    // place, so it is looked up, held and looked up again. If entry 1 was found and entry 2 is
    // active after the hold, the round ends, its hold is released with the scope, and the next
    // round holds the keys of entry 2.
    while (true) {
        const auto entry = m_journal->find_active_tweak_entry(tweak->id);
        if (!entry)
            return fail(AppError::not_found(std::string(kNotAppliedByUs)));
        // The keys come from the entry and not from the catalogue, because a power setting may
        // have been written to a plan that is no longer the active one.
        const auto changing = m_journal->hold_changes(recovery::change_keys(*entry));
        // Finding nothing this time means that the entry ceased to be active while this call
        // waited for the hold.
        const auto held = m_journal->find_active_tweak_entry(tweak->id);
        if (!held)
            return fail(AppError::not_found(std::string(kNotAppliedByUs)));
        // A newer entry of the tweak came first: hold what that one changes instead.
        if (held->id != entry->id)
            continue;
        return recovery::revert_entry(
            recovery::RevertContext{.journal = *m_journal, .system = *m_system, .handlers = handlers},
            entry->id);
    }
}

Result<std::string> TweakEngine::settings_page(std::string_view id) const {
    const TweakDefinition* tweak = TRY(find_tweak(id));
    // Looked up by the catalogue's own wording, on Windows 10 too, since the page table knows no
    // other.
    const auto uri = settings_page_uri(tweak->settings_location);
    if (!uri)
        return fail(AppError::unsupported(std::string(kNoSettingsPage)));
    const std::uint32_t build = m_system->build_number();
    // The one page whose address is exchanged for Windows 10; the other addresses are returned as
    // the table has them.
    if (*uri == kVisualEffectsPage && windows10_wording(build))
        return std::string(kWindows10VisualEffectsPage);
    return std::string(*uri);
}

constexpr auto record_fields(json::Of<TweakDetail>) {
    using D = TweakDetail;
    // Defines the names and the order of the members for write_record.
    const std::tuple fields{
        json::required("label", &D::label),
        json::required("current", &D::current),
        json::required("desired", &D::desired),
        json::required("matches", &D::matches),
    };
    return json::record<D>("TweakDetail", fields);
}

constexpr auto record_fields(json::Of<TweakInfo>) {
    using T = TweakInfo;
    // The members up to hasSettingsPage are those that fixed_fields sets; the ones from state on
    // differ from one reading to the next. fixed_fields_text is not listed, so it is no JSON
    // member of its own. A new field that callers should see needs a line here.
    const std::tuple fields{
        json::required("id", &T::id),
        json::required("name", &T::name),
        json::required("description", &T::description),
        json::required("benefit", &T::benefit),
        json::required("drawbacks", &T::drawbacks),
        json::required("category", &T::category),
        json::required("risk", &T::risk),
        json::required("supportedWindows", &T::supported_windows),
        json::required("requiresAdmin", &T::requires_admin),
        json::required("requiresSignout", &T::requires_signout),
        json::required("recommended", &T::recommended),
        json::required("oneClick", &T::one_click),
        json::required("settingsLocation", &T::settings_location),
        json::required("hasSettingsPage", &T::has_settings_page),
        json::required("state", &T::state),
        json::required("details", &T::details),
        json::optional("appliedEntryId", &T::applied_entry_id),
        json::optional("message", &T::message),
    };
    return json::record<T>("TweakInfo", fields);
}

}  // namespace veltra::optimizer

namespace veltra::json {

Json to_json(const optimizer::TweakDetail& detail) {
    return write_record(detail);
}

Json to_json(const optimizer::TweakInfo& info) {
    return write_record(info);
}

// Hands the whole list to compact_text without building a Json value for each tweak through
// to_json first.
std::string tweak_list_text(const std::vector<optimizer::TweakInfo>& infos) {
    return compact_text(infos);
}

}  // namespace veltra::json
