#pragma once

// The tweak engine: which catalogue tweaks this PC offers, what state each is in, and
// applying one as a single journalled change. Undoing is the journal's business; the engine
// only finds the entry to undo.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/json_writer.h"
#include "optimizer/tweak_catalogue.h"
#include "recovery/journal.h"
#include "recovery/revert.h"
#include "sys/setting_types.h"
#include "sys/system_access.h"

namespace veltra::optimizer {

enum class TweakState : std::uint8_t { Applied, NotApplied, Partial, Unsupported, Error };

// One setting as read: `target` with the power scheme that was active at the time, `current`
// as read (the absent registry value when it does not exist), and the concrete value the
// setting must hold.
struct SettingStatus {
    sys::SettingTarget target;
    sys::SettingValue current;
    sys::SettingValue desired;
    bool matches = false;
    bool operator==(const SettingStatus&) const = default;
};

struct TweakDetail {
    // A view of the engine's label of the setting, like the info's texts.
    std::string_view label;
    std::string current;
    std::string desired;
    bool matches = false;
    // The label's text, made once by the engine.
    json::FixedFieldsText fixed_fields_text;
    static constexpr std::string_view kFirstChangingField = "current";
    bool operator==(const TweakDetail&) const = default;
};

// One tweak as the front end sees it. Its texts are views of the engine's catalogue and of
// what the engine made of it, valid while the engine that listed it lives.
struct TweakInfo {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::string_view benefit;
    std::string_view drawbacks;
    TweakCategory category = TweakCategory::Power;
    Risk risk = Risk::Low;
    std::string_view supported_windows;
    bool requires_admin = false;
    bool requires_signout = false;
    bool recommended = false;
    bool one_click = false;
    std::string_view settings_location;
    bool has_settings_page = false;
    TweakState state = TweakState::NotApplied;
    // Empty for the states unsupported and error.
    std::vector<TweakDetail> details;
    std::optional<std::string> applied_entry_id;
    // Only for the states unsupported and error.
    std::optional<std::string> message;
    // The text of the fields from `id` to `hasSettingsPage`, which never change for a tweak on
    // one build, made once by the engine.
    json::FixedFieldsText fixed_fields_text;
    static constexpr std::string_view kFirstChangingField = "state";
    bool operator==(const TweakInfo&) const = default;
};

inline constexpr std::string_view kNeverCombineTweak = "taskbar.never_combine";
inline constexpr std::string_view kUltimatePerformanceScheme = "e9a42b02-d5df-448d-aa00-03f14749eb61";
inline constexpr std::string_view kNoHighPerformancePlan =
    "The High performance power plan is not available on this PC (common on Modern Standby devices). "
    "Use Settings › System › Power › Power mode instead.";
inline constexpr std::string_view kNoSettingsPage = "Windows has no Settings page for this tweak.";
inline constexpr std::string_view kNotAppliedByUs =
    "Veltra has not applied this tweak, so there is nothing to undo";

// --- pure rules ---------------------------------------------------------------------------

// The Windows versions a tweak works on, as shown to the user.
std::string requirement_text(const TweakDefinition& tweak);
// "Requires {} (this PC runs build {})." when the known build is too old; none on build 0.
std::optional<std::string> requirement_error(const TweakDefinition& tweak, std::uint32_t build);
// The location in the words of this build's Settings app (Windows 10 on builds 1 to 21999).
std::string settings_location_for_build(std::string_view location, std::uint32_t build);
// The "ms-settings:" page of a location in its Windows 11 wording, or none.
std::optional<std::string_view> settings_page_uri(std::string_view location);
// `current` with every pair merged in, as "key=value;" items; keys compare ignoring ASCII case.
std::string merge_list_entries(std::string_view current,
                               std::span<const std::pair<std::string, std::string>> pairs);

// Each setting read in order, on the scheme active now for power settings; the first error
// ends the reading.
Result<std::vector<SettingStatus>> read_tweak_state(const sys::SystemReads& system,
                                                    std::span<const TweakSetting> settings);

// What a change of the tweak holds in the journal's change locks: its settings' targets.
std::vector<recovery::ChangeKey> tweak_change_keys(const TweakDefinition& tweak);

// --- the engine ---------------------------------------------------------------------------

// No lock of its own: the catalogue never changes, the journal and the system access lock
// themselves, and an apply, revert or verification holds the change locks of the tweak's
// targets from its first read to its last write.
class TweakEngine {
  public:
    TweakEngine(std::vector<TweakDefinition> catalogue, std::shared_ptr<const sys::SystemAccess> system,
                std::shared_ptr<recovery::RecoveryJournal> journal);

    const std::vector<TweakDefinition>& catalogue() const { return m_catalogue; }
    const sys::SystemAccess& system() const { return *m_system; }
    recovery::RecoveryJournal& journal() const { return *m_journal; }

    Result<const TweakDefinition*> find_tweak(std::string_view id) const;

    // Every tweak offered on this build, in catalogue order. A tweak the build does not
    // offer is still listed while the journal holds it applied, so it can be undone.
    std::vector<TweakInfo> list_tweaks() const;
    // One tweak, offered or not.
    Result<TweakInfo> tweak_info(std::string_view id) const;
    // Verifying is reading the tweak again, between changes rather than during one.
    Result<TweakInfo> verify_tweak(std::string_view id) const;

    // Writes the settings that differ from what the tweak wants as one journalled change and
    // returns the entry's id. A tweak already in place is a conflict.
    Result<std::string> apply_tweak(std::string_view id, std::optional<std::string> group = std::nullopt,
                                    bool temporary = false) const;

    // Undoes the newest applied journal entry of the tweak.
    Result<recovery::RevertOutcome> revert_tweak(
        std::string_view id,
        const recovery::UndoHandlers& handlers = recovery::default_undo_handlers()) const;

    // The Settings page to open for a tweak; Windows 10 has the visual effects under
    // "Display".
    Result<std::string> settings_page(std::string_view id) const;

  private:
    // What a listing shows of a tweak that depends on nothing but the tweak, made once.
    struct ShownTexts {
        std::string supported_windows;
        // The location in the words of Windows 10's Settings app.
        std::string windows10_location;
        bool has_settings_page = false;
        // TweakInfo::fixed_fields_text in the words of Windows 11, then of Windows 10's.
        std::array<std::string, 2> fixed_fields_text;
        // Each setting's label and its detail's fixed fields text, in the tweak's order of settings.
        std::vector<std::string> setting_labels;
        std::vector<std::string> setting_label_texts;
    };

    // Made on first use rather than when the engine is made at start-up, which lists nothing.
    const ShownTexts& shown_texts(const TweakDefinition& tweak) const;
    void make_shown_texts() const;
    // The fields of a tweak's info that are the same on every listing on this build.
    static TweakInfo fixed_fields(const TweakDefinition& tweak, const ShownTexts& shown, std::uint32_t build);
    TweakInfo build_info(const sys::SystemReads& system, const TweakDefinition& tweak, std::uint32_t build,
                         const std::string* active_entry_id) const;

    std::vector<TweakDefinition> m_catalogue;
    // One per catalogue entry, in its order.
    mutable std::once_flag m_shown_once;
    mutable std::vector<ShownTexts> m_shown;
    std::shared_ptr<const sys::SystemAccess> m_system;
    std::shared_ptr<recovery::RecoveryJournal> m_journal;
};

}  // namespace veltra::optimizer

namespace veltra::json {

template <>
struct EnumNames<optimizer::TweakState> {
    static constexpr std::array<std::string_view, 5> names{"applied", "notApplied", "partial", "unsupported",
                                                           "error"};
};

// {label, current, desired, matches}
Json to_json(const optimizer::TweakDetail& detail);
// All 18 keys in their fixed order; absent entry id and message are null.
Json to_json(const optimizer::TweakInfo& info);
// A list of them as compact JSON text, written without building it.
std::string tweak_list_text(const std::vector<optimizer::TweakInfo>& infos);

}  // namespace veltra::json
