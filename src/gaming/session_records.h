#pragma once

// The records of game sessions: the running session, its per-tick samples, and the summary
// that the history keeps of a finished one.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace veltra::gaming {

// A session keeps at most this many samples (halved when it grows past), a summary at most
// kMaxSummarySamples.
inline constexpr std::size_t kMaxSessionSamples = 7200;
inline constexpr std::size_t kMaxSummarySamples = 600;

struct SessionSample {
    std::int64_t t = 0;
    float cpu = 0;
    std::optional<float> gpu;
    float mem = 0;
    std::optional<float> game_cpu;
    std::optional<std::uint64_t> game_mem;
    std::optional<float> cpu_temp;
    std::optional<float> gpu_temp;
    bool operator==(const SessionSample&) const = default;
};

// A session's samples. Copies share one list until one of them appends, so that reading the
// session (every monitor tick, the tray, the commands) never copies thousands of samples.
// Appending is not thread-safe: the owner appends under its own lock.
class SampleList {
  public:
    SampleList() = default;
    explicit SampleList(std::vector<SessionSample> samples);

    const std::vector<SessionSample>& items() const;
    std::size_t size() const { return m_items ? m_items->size() : 0; }
    bool empty() const { return size() == 0; }
    void push_back(const SessionSample& sample);
    void assign(std::vector<SessionSample> samples);
    // Whether the two share one list (no copy was made).
    bool shares_with(const SampleList& other) const { return m_items && m_items == other.m_items; }

    bool operator==(const SampleList& other) const { return items() == other.items(); }

  private:
    std::shared_ptr<std::vector<SessionSample>> m_items;
};

// One run of one process.
struct ProcessInstance {
    std::uint32_t pid = 0;
    std::uint64_t start_time = 0;
    auto operator<=>(const ProcessInstance&) const = default;
};

struct ActiveSession {
    std::string id;
    std::string group_id;
    std::string profile_id;
    std::string profile_name;
    std::string exe_name;
    UtcTime started_at{};
    bool launched_by_veltra = false;
    std::optional<std::uint32_t> game_pid;
    std::optional<std::uint64_t> game_start_time;
    std::optional<UtcTime> game_detected_at;
    std::uint32_t missing_ticks = 0;
    std::vector<std::string> applied;
    std::vector<std::string> warnings;
    SampleList samples;
    // Memory only: the process runs that the background step has handled.
    std::set<ProcessInstance> handled_processes;
    bool operator==(const ActiveSession&) const = default;
};

// Null when no sample has a value.
struct SessionStats {
    std::optional<float> avg_cpu, max_cpu, avg_gpu, max_gpu, avg_mem, max_mem, avg_game_cpu;
    std::optional<std::uint64_t> max_game_mem;
    std::optional<float> max_cpu_temp, max_gpu_temp;
    bool operator==(const SessionStats&) const = default;
};

struct SessionSummary {
    std::string id;
    std::string profile_name;
    std::string exe_name;
    UtcTime started_at{};
    UtcTime ended_at{};
    std::int64_t duration_secs = 0;
    std::string end_reason;
    SessionStats stats;
    std::vector<SessionSample> samples;
    std::vector<std::string> applied;
    std::vector<std::string> restore_messages;
    bool restored_ok = true;
    bool operator==(const SessionSummary&) const = default;
};

// The group of the journal entries a session makes.
std::string session_group_id(std::string_view session_id);

// The samples at positions 0, step, 2 × step, ...
std::vector<SessionSample> thin_samples(const std::vector<SessionSample>& samples, std::size_t step);
SessionStats session_stats(const std::vector<SessionSample>& samples);

}  // namespace veltra::gaming

namespace veltra::json {

// Keys in their fixed order; non-finite floats and absent values as null. The handled
// processes are never written.
Json to_json(const gaming::SessionSample& sample);
Json to_json(const gaming::SessionStats& stats);
Json to_json(const gaming::SessionSummary& summary);
Json to_json(const gaming::ActiveSession& session);
// The session with only the samples taken after the time `samples_after` (Unix ms): a page that
// polls holds the earlier ones already.
Json to_json(const gaming::ActiveSession& session, std::optional<std::int64_t> samples_after);
Json session_samples_to_json(std::span<const gaming::SessionSample> samples);

// Records may also be arrays of exactly one value per key. A sample needs `t`, `cpu` and
// `mem`; every statistic may be missing; a summary needs all its keys.
Result<gaming::SessionSample> read_session_sample(const Json& value);
Result<gaming::SessionStats> read_session_stats(const Json& value);
Result<gaming::SessionSummary> read_session_summary(const Json& value);
Result<std::vector<gaming::SessionSummary>> read_session_history(const Json& value);
// The active-session file: `gamePid`, `gameStartTime`, `gameDetectedAt`, `missingTicks` and
// `samples` may be missing; the handled set starts empty.
Result<gaming::ActiveSession> read_active_session(const Json& value);

}  // namespace veltra::json
