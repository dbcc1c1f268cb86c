/*
 * Builds the fixed list of tweaks once and looks entries up by identifier. Each category supplies
 * its own table, and the run table says how the tables are interleaved into catalogue order.
 * build_catalogue moves the entries across run by run and stops the program unless every table is
 * used up exactly. The small helpers at the top make the setting descriptions for values of the
 * current user's registry.
 */
#include "optimizer/tweak_catalogue.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "optimizer/tweaks/tweak_tables.h"

namespace veltra::optimizer {

sys::SettingTarget registry_target(std::string_view path, std::string_view name) {
    return sys::RegistryTarget{sys::RegHive::CurrentUser, std::string(path), std::string(name)};
}

TweakSetting registry_setting(std::string_view path, std::string_view name, std::uint32_t desired,
                              bool has_absent, std::uint32_t absent) {
    // Stays empty unless has_absent is set; `absent` is then ignored, and a missing value cannot
    // count as the desired one.
    std::optional<sys::SettingValue> when_absent;
    if (has_absent) {
        when_absent = sys::RegistrySettingValue{sys::RegDword{absent}};
    }
    return {registry_target(path, name), std::move(when_absent),
            Exact{sys::RegistrySettingValue{sys::RegDword{desired}}}};
}

TweakSetting layout_toggle_setting(std::string_view name) {
    return {registry_target(R"(Keyboard Layout\Toggle)", name), std::nullopt,
            Exact{sys::RegistrySettingValue{sys::RegSz{"3"}}}};
}

namespace {

// Catalogue order, which is also the listing order: runs of consecutive entries, each taken
// from the front of its category's table. Eight runs make up the leading 28 entries, eight
// single-category groups follow, and the last two groups mix categories.
struct Run {
    TweakCategory category;
    std::size_t count;
};

// The counts of one category must add up to the length of its table: Power takes 1 + 7 + 3 = 11
// entries. An entry added to a table therefore needs a larger count in one of that category's
// runs, and its place in the table decides which run picks it up.
constexpr std::array kCatalogueRuns{
    Run{TweakCategory::Power, 1},       // 1
    Run{TweakCategory::Visual, 4},      // 2-5
    Run{TweakCategory::Input, 1},       // 6
    Run{TweakCategory::Gaming, 5},      // 7-11
    Run{TweakCategory::Visual, 5},      // 12-16
    Run{TweakCategory::Gaming, 2},      // 17-18
    Run{TweakCategory::Privacy, 4},     // 19-22
    Run{TweakCategory::Background, 6},  // 23-28
    Run{TweakCategory::Power, 7},       // 29-35
    Run{TweakCategory::Gaming, 5},      // 36-40
    Run{TweakCategory::Visual, 4},      // 41-44
    Run{TweakCategory::Input, 8},       // 45-52
    Run{TweakCategory::Taskbar, 18},    // 53-70
    Run{TweakCategory::Explorer, 13},   // 71-83
    Run{TweakCategory::Privacy, 9},     // 84-92
    Run{TweakCategory::Background, 5},  // 93-97
    Run{TweakCategory::Power, 3},       // 98-100
    Run{TweakCategory::Gaming, 2},      // 101-102
    Run{TweakCategory::Input, 9},       // 103-111
    Run{TweakCategory::Background, 1},  // 112
    Run{TweakCategory::Visual, 5},      // 113-117
    Run{TweakCategory::Taskbar, 6},     // 118-123
    Run{TweakCategory::Explorer, 13},   // 124-136
};

std::vector<TweakDefinition> build_catalogue() {
    // The tables must stand in the order of TweakCategory, because the category's number is used
    // as the index below.
    std::array<std::vector<TweakDefinition>, kTweakCategoryCount> tables{
        tweaks::power_tweaks(),   tweaks::gaming_tweaks(),     tweaks::visual_tweaks(),
        tweaks::input_tweaks(),   tweaks::taskbar_tweaks(),    tweaks::explorer_tweaks(),
        tweaks::privacy_tweaks(), tweaks::background_tweaks(),
    };
    // For each category, the index of the next entry to take; it carries over from one run to the
    // category's next run.
    std::array<std::size_t, kTweakCategoryCount> taken{};

    // A run table that disagrees with the tables is a fault in this file; a partial catalogue
    // must never reach the engine.
    auto disagree = [] {
        std::fputs("tweak catalogue: the run table does not match the category tables\n", stderr);
        std::abort();
    };
    std::vector<TweakDefinition> catalogue;
    for (const Run& run : kCatalogueRuns) {
        const auto c = static_cast<std::size_t>(run.category);
        for (std::size_t i = 0; i < run.count; ++i) {
            // Tested before each take, so a run that asks for too much ends here and not in a read
            // past the table's end.
            if (taken[c] == tables[c].size()) {
                disagree();
            }
            // The entry is moved out and its table slot left hollow; the index steps on at once,
            // so no slot is read twice.
            catalogue.push_back(std::move(tables[c][taken[c]++]));
        }
    }
    // The loop above finds runs that are too long; this one finds entries that no run took.
    for (std::size_t c = 0; c < kTweakCategoryCount; ++c) {
        if (taken[c] != tables[c].size()) {
            disagree();
        }
    }
    return catalogue;
}

}  // namespace

const std::vector<TweakDefinition>& tweak_catalogue() {
    // Initialisation of a local static runs once even when several threads arrive together, so
    // references and pointers into the list stay valid until the program's statics are destroyed.
    static const std::vector<TweakDefinition> catalogue = build_catalogue();
    return catalogue;
}

Result<const TweakDefinition*> find_tweak(std::span<const TweakDefinition> catalogue, std::string_view id) {
    // The result points into the caller's span, so it is valid only while that storage stays in
    // place.
    for (const TweakDefinition& tweak : catalogue) {
        if (tweak.id == id) {
            return &tweak;
        }
    }
    return fail(AppError::not_found(fmt::format("tweak '{}'", id)));
}

Result<const TweakDefinition*> find_tweak(std::string_view id) {
    return find_tweak(tweak_catalogue(), id);
}

}  // namespace veltra::optimizer
