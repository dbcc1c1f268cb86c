#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

#include "base/error.h"

namespace veltra::log {

// A logger named by its module target ("veltra_lib::persistence::activity"). Every logger
// writes to standard output and, once enabled, to the rotating log file.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Adds the log file (at most 2,000,000 bytes, then rotated). Errors are Io.
Result<> enable_file_log(const std::filesystem::path& file);

// For tests that check what was logged.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);

inline constexpr std::size_t kLogFileMaxBytes = 2'000'000;

}  // namespace veltra::log
