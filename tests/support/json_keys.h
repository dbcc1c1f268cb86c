#pragma once

#include <string>
#include <vector>

#include "base/json.h"

namespace veltra::test {

// The keys of a JSON object in their written order.
inline std::vector<std::string> keys_of(const json::Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items())
        keys.push_back(key);
    return keys;
}

}  // namespace veltra::test
