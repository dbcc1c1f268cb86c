/*
 * Computes a session's statistics and converts session records to and from JSON. Samples live in a
 * list whose copies share one vector until one of them is appended to, so copying a session does
 * not copy its samples. Each record type has one field table that serves both writing and reading,
 * which keeps the two in step. The functions at the end apply these tables, and one of them can
 * write an active session with only the samples after a given time.
 */
#include "gaming/session_records.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/record_fields.h"

namespace veltra::gaming {

namespace {

// Lets items() return a reference even for a list that never got storage; being static, the empty
// vector outlives its callers.
const std::vector<SessionSample>& no_samples() {
    static const std::vector<SessionSample> empty;
    return empty;
}

// Mean and largest of the values present; the largest ignores values that are not numbers.
struct Spread {
    // A value that is not a number still enters the sum and the count: 10, NaN and 30 give a
    // largest value of 30 and a mean of NaN.
    float sum = 0;
    std::size_t count = 0;
    std::optional<float> max;

    void add(float v) {
        sum += v;
        ++count;
        if (!std::isnan(v) && (!max || v > *max))
            max = v;
    }
    // A missing reading is not counted, so it does not pull the mean down: 40, nothing and 60 give
    // 50.
    void add(const std::optional<float>& v) {
        if (v)
            add(*v);
    }
    std::optional<float> mean() const {
        // With no values the result is empty, which avoids a division by zero and stays distinct
        // from a real mean of 0.
        return count ? std::optional<float>(sum / static_cast<float>(count)) : std::nullopt;
    }
};

}  // namespace

SampleList::SampleList(std::vector<SessionSample> samples)
    : m_items(std::make_shared<std::vector<SessionSample>>(std::move(samples))) {}

// The reference points into the present storage, which push_back and assign may replace. To keep
// the samples across such a call, hold a copy of the list instead.
const std::vector<SessionSample>& SampleList::items() const {
    return m_items ? *m_items : no_samples();
}

void SampleList::push_back(const SessionSample& sample) {
    // Only copies made under the owner's lock raise the count, so a count of one means that
    // no reader holds the list.
    if (!m_items)
        m_items = std::make_shared<std::vector<SessionSample>>();
    else if (m_items.use_count() > 1)
        m_items = std::make_shared<std::vector<SessionSample>>(*m_items);
    // The storage now belongs to this list alone, so copies made earlier keep exactly the samples
    // they had.
    m_items->push_back(sample);
}

void SampleList::assign(std::vector<SessionSample> samples) {
    // Puts new storage in place instead of changing the old vector, which other copies may still
    // be reading.
    m_items = std::make_shared<std::vector<SessionSample>>(std::move(samples));
}

std::string session_group_id(std::string_view session_id) {
    return fmt::format("session:{}", session_id);
}

std::vector<SessionSample> thin_samples(const std::vector<SessionSample>& samples, std::size_t step) {
    // A step of 0 would leave the loop at index 0 forever; as 1 it keeps all samples.
    step = std::max<std::size_t>(step, 1);
    std::vector<SessionSample> out;
    // Enough room for the rounded-up count: 10 samples with step 3 keep indices 0, 3, 6 and 9, and
    // 10 / 3 + 1 is 4. The last sample is kept only when a step lands on it.
    out.reserve(samples.size() / step + 1);
    for (std::size_t i = 0; i < samples.size(); i += step)
        out.push_back(samples[i]);
    return out;
}

SessionStats session_stats(const std::vector<SessionSample>& samples) {
    Spread cpu, gpu, mem, game_cpu, cpu_temp, gpu_temp;
    // Tracked apart from Spread, whose floats cannot hold every whole number above 2^24 exactly.
    std::optional<std::uint64_t> max_game_mem;
    for (const auto& s : samples) {
        cpu.add(s.cpu);
        gpu.add(s.gpu);
        mem.add(s.mem);
        game_cpu.add(s.game_cpu);
        cpu_temp.add(s.cpu_temp);
        gpu_temp.add(s.gpu_temp);
        if (s.game_mem && (!max_game_mem || *s.game_mem > *max_game_mem))
            max_game_mem = s.game_mem;
    }
    return SessionStats{
        .avg_cpu = cpu.mean(),
        .max_cpu = cpu.max,
        .avg_gpu = gpu.mean(),
        .max_gpu = gpu.max,
        .avg_mem = mem.mean(),
        .max_mem = mem.max,
        .avg_game_cpu = game_cpu.mean(),
        .max_game_mem = max_game_mem,
        .max_cpu_temp = cpu_temp.max,
        .max_gpu_temp = gpu_temp.max,
    };
}

// A session's samples as a list of records; the list shares its storage with copies.
struct SampleListCodec {
    // Goes through items(), so a list without storage is written as an empty array.
    static json::Json write(const SampleList& samples) {
        return json::ArrayCodec<SessionSample>::write(samples.items());
    }
    static Result<SampleList> read(const json::Json& value) {
        return SampleList(TRY(json::ArrayCodec<SessionSample>::read(value)));
    }
};

constexpr auto record_fields(json::Of<SessionSample>) {
    using S = SessionSample;
    // The record may also take the form of an array, where a value has only its position to
    // identify it, so the order of the fields is part of the format.
    const std::tuple fields{
        json::required("t", &S::t),
        json::required("cpu", &S::cpu),
        json::optional("gpu", &S::gpu),
        json::required("mem", &S::mem),
        json::optional("gameCpu", &S::game_cpu),
        json::optional("gameMem", &S::game_mem),
        json::optional("cpuTemp", &S::cpu_temp),
        json::optional("gpuTemp", &S::gpu_temp),
    };
    return json::record<S>("SessionSample", fields, json::Form::object_or_array);
}

constexpr auto record_fields(json::Of<SessionStats>) {
    using S = SessionStats;
    const std::tuple fields{
        json::optional("avgCpu", &S::avg_cpu),          json::optional("maxCpu", &S::max_cpu),
        json::optional("avgGpu", &S::avg_gpu),          json::optional("maxGpu", &S::max_gpu),
        json::optional("avgMem", &S::avg_mem),          json::optional("maxMem", &S::max_mem),
        json::optional("avgGameCpu", &S::avg_game_cpu), json::optional("maxGameMem", &S::max_game_mem),
        json::optional("maxCpuTemp", &S::max_cpu_temp), json::optional("maxGpuTemp", &S::max_gpu_temp),
    };
    return json::record<S>("SessionStats", fields, json::Form::object_or_array);
}

constexpr auto record_fields(json::Of<SessionSummary>) {
    using S = SessionSummary;
    const std::tuple fields{
        json::required("id", &S::id),
        json::required("profileName", &S::profile_name),
        json::required("exeName", &S::exe_name),
        json::required("startedAt", &S::started_at),
        json::required("endedAt", &S::ended_at),
        json::required("durationSecs", &S::duration_secs),
        json::required("endReason", &S::end_reason),
        json::required("stats", &S::stats),
        json::required("samples", &S::samples),
        json::required("applied", &S::applied),
        json::required("restoreMessages", &S::restore_messages),
        json::required("restoredOk", &S::restored_ok),
    };
    return json::record<S>("SessionSummary", fields, json::Form::object_or_array);
}

constexpr auto record_fields(json::Of<ActiveSession>) {
    using S = ActiveSession;
    // The handled processes have no key here, so a session read back starts with an empty set.
    // Recovery can do without it, because it only ends the session, and the revert works from the
    // group id.
    const std::tuple fields{
        json::required("id", &S::id),
        json::required("groupId", &S::group_id),
        json::required("profileId", &S::profile_id),
        json::required("profileName", &S::profile_name),
        json::required("exeName", &S::exe_name),
        json::required("startedAt", &S::started_at),
        json::required("launchedByVeltra", &S::launched_by_veltra),
        json::optional("gamePid", &S::game_pid),
        json::optional("gameStartTime", &S::game_start_time),
        json::optional("gameDetectedAt", &S::game_detected_at),
        json::with_default("missingTicks", &S::missing_ticks),
        json::required("applied", &S::applied),
        json::required("warnings", &S::warnings),
        json::with_default<SampleListCodec>("samples", &S::samples),
    };
    return json::record<S>("ActiveSession", fields, json::Form::object_or_array);
}

}  // namespace veltra::gaming

namespace veltra::json {

Json to_json(const gaming::SessionSample& s) {
    return write_record(s);
}

Json session_samples_to_json(std::span<const gaming::SessionSample> samples) {
    Json out = Json::array();
    for (const auto& s : samples)
        out.push_back(write_record(s));
    return out;
}

Json to_json(const gaming::SessionStats& s) {
    return write_record(s);
}

Json to_json(const gaming::SessionSummary& s) {
    return write_record(s);
}

Json to_json(const gaming::ActiveSession& s) {
    return write_record(s);
}

Json to_json(const gaming::ActiveSession& s, std::optional<std::int64_t> samples_after) {
    // Without a time the whole session is written, all samples included.
    if (!samples_after)
        return write_record(s);
    // The search finds the first sample whose time is greater than the given one. With samples at
    // 10, 20 and 30 and a given time of 20, only 30 is written, so a caller that passes the time
    // of its last sample gets no duplicate. A time at or past the end gives an empty list.
    const auto& all = s.samples.items();
    // Samples are appended in time order, so the later ones are one tail of the list.
    const auto first = std::ranges::upper_bound(all, *samples_after, {}, &gaming::SessionSample::t);
    // The copy shares the sample storage at first, so it costs little. Giving it a new list then
    // leaves `s` and its samples untouched.
    gaming::ActiveSession tail = s;
    tail.samples = gaming::SampleList(std::vector<gaming::SessionSample>(first, all.end()));
    return write_record(tail);
}

Result<gaming::SessionSample> read_session_sample(const Json& value) {
    return read_record<gaming::SessionSample>(value);
}

Result<gaming::SessionStats> read_session_stats(const Json& value) {
    return read_record<gaming::SessionStats>(value);
}

Result<gaming::SessionSummary> read_session_summary(const Json& value) {
    return read_record<gaming::SessionSummary>(value);
}

Result<std::vector<gaming::SessionSummary>> read_session_history(const Json& value) {
    return read_array(value, read_session_summary);
}

Result<gaming::ActiveSession> read_active_session(const Json& value) {
    return read_record<gaming::ActiveSession>(value);
}

}  // namespace veltra::json
