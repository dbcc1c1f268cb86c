#pragma once

// Collects what is logged while it is in place, to check what a module wrote to the log.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "base/log.h"

namespace veltra::test {

class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
  public:
    struct Line {
        std::string target;
        spdlog::level::level_enum level;
        std::string text;
    };

    // Every line, under any target.
    std::vector<Line> records() {
        std::lock_guard lock(mutex_);
        return m_lines;
    }
    // Only their texts.
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (auto& line : records())
            out.push_back(std::move(line.text));
        return out;
    }
    // The lines logged under `target`, with their levels.
    std::vector<Line> records_of(std::string_view target) {
        std::lock_guard lock(mutex_);
        std::vector<Line> out;
        for (const auto& line : m_lines)
            if (line.target == target)
                out.push_back(line);
        return out;
    }
    // Only their texts.
    std::vector<std::string> lines_of(std::string_view target) {
        std::vector<std::string> out;
        for (auto& line : records_of(target))
            out.push_back(std::move(line.text));
        return out;
    }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        m_lines.push_back({std::string(msg.logger_name.begin(), msg.logger_name.end()), msg.level,
                           std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

  private:
    std::vector<Line> m_lines;
};

// A capture added to every logger for the life of the object.
struct ScopedLogCapture {
    std::shared_ptr<LogCapture> sink = std::make_shared<LogCapture>();
    ScopedLogCapture() { log::add_sink(sink); }
    ~ScopedLogCapture() { log::remove_sink(sink); }
};

}  // namespace veltra::test
