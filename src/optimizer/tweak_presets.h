#pragma once

// The fixed tweak presets. A preset is only a named list: the page applies its tweaks one by
// one, so a preset has no state of its own.

#include <array>
#include <span>
#include <string_view>

#include "base/json.h"

namespace veltra::optimizer {

struct TweakPreset {
    std::string_view id;
    std::string_view name;
    std::string_view description;
    std::string_view icon;  // an icon of the page's icon set
    std::span<const std::string_view> tweaks;
};

// The six presets, in the order they are offered.
std::span<const TweakPreset> tweak_presets();

}  // namespace veltra::optimizer

namespace veltra::json {

// {id, name, description, icon, tweaks}
Json to_json(const optimizer::TweakPreset& preset);

}  // namespace veltra::json
