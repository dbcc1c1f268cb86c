#include "sys/os_handles.h"

#include <cstdlib>

namespace veltra::sys {

EnvironmentLookup process_environment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    };
}

PathResolver native_paths() {
    return [](std::string_view path) -> std::optional<std::filesystem::path> {
        return std::filesystem::path(path);
    };
}

}  // namespace veltra::sys
