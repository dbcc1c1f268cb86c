/*
 * Hands out named loggers that all write through one shared fan-out sink. Because loggers hold
 * that sink and not its targets, a sink added or removed later also takes effect for loggers
 * handed out earlier. The registry's mutex guards the logger map and the file flag, while the
 * fan-out sink does its own locking.
 */
#include "base/log.h"

#include <mutex>
#include <unordered_map>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace veltra::log {

namespace {

std::unique_ptr<spdlog::formatter> make_formatter() {
    // The pattern prints a literal Z, so the time must be UTC; spdlog would otherwise format local
    // time.
    return std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%S.%fZ %l %n] %v",
                                                       spdlog::pattern_time_type::utc);
}

struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out = [] {
        auto sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        out->set_formatter(make_formatter());
        sink->add_sink(out);
        return sink;
    }();
    std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    bool file_enabled = false;
};

Registry& registry() {
    static Registry* r = new Registry();  // lives until exit, so late log lines stay safe
    return *r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(std::string(target));
    if (it != r.loggers.end())
        return it->second;
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.fan_out);
    logger->set_level(spdlog::level::info);
    // Lines below warn may stay buffered until a later flush.
    logger->flush_on(spdlog::level::warn);
    r.loggers.emplace(std::string(target), logger);
    return logger;
}

Result<> enable_file_log(const std::filesystem::path& file) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A repeated call succeeds without effect, even for another path: the first file stays in use.
    if (r.file_enabled)
        return {};
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        return fail(AppError::io(ec, "could not create the log folder"));
    try {
        // One rotated file is kept beside the current one, so the logs take up to about 4,000,000
        // bytes.
        auto sink =
            std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), kLogFileMaxBytes, 1);
        sink->set_formatter(make_formatter());
        r.fan_out->add_sink(sink);
    } catch (const spdlog::spdlog_ex& e) {
        return fail(AppError::io_message(e.what()));
    }
    // Set only once the sink is attached, so a failed call can be retried.
    r.file_enabled = true;
    return {};
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    registry().fan_out->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    registry().fan_out->remove_sink(sink);
}

}  // namespace veltra::log
