#include "gaming/session_records.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace veltra::gaming {

namespace {

const std::vector<SessionSample>& no_samples() {
    static const std::vector<SessionSample> empty;
    return empty;
}

// Mean and largest of the values present; the largest ignores values that are not numbers.
struct Spread {
    float sum = 0;
    std::size_t count = 0;
    std::optional<float> max;

    void add(float v) {
        sum += v;
        ++count;
        if (!std::isnan(v) && (!max || v > *max))
            max = v;
    }
    void add(const std::optional<float>& v) {
        if (v)
            add(*v);
    }
    std::optional<float> mean() const {
        return count ? std::optional<float>(sum / static_cast<float>(count)) : std::nullopt;
    }
};

}  // namespace

SampleList::SampleList(std::vector<SessionSample> samples)
    : m_items(std::make_shared<std::vector<SessionSample>>(std::move(samples))) {}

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
    m_items->push_back(sample);
}

void SampleList::assign(std::vector<SessionSample> samples) {
    m_items = std::make_shared<std::vector<SessionSample>>(std::move(samples));
}

std::string session_group_id(std::string_view session_id) {
    return fmt::format("session:{}", session_id);
}

std::vector<SessionSample> thin_samples(const std::vector<SessionSample>& samples, std::size_t step) {
    step = std::max<std::size_t>(step, 1);
    std::vector<SessionSample> out;
    out.reserve(samples.size() / step + 1);
    for (std::size_t i = 0; i < samples.size(); i += step)
        out.push_back(samples[i]);
    return out;
}

SessionStats session_stats(const std::vector<SessionSample>& samples) {
    Spread cpu, gpu, mem, game_cpu, cpu_temp, gpu_temp;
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

}  // namespace veltra::gaming

namespace veltra::json {

namespace {

constexpr std::array<std::string_view, 8> kSampleKeys{"t",       "cpu",     "gpu",     "mem",
                                                      "gameCpu", "gameMem", "cpuTemp", "gpuTemp"};
constexpr std::array<std::string_view, 10> kStatsKeys{"avgCpu",     "maxCpu",    "avgGpu",     "maxGpu",
                                                      "avgMem",     "maxMem",    "avgGameCpu", "maxGameMem",
                                                      "maxCpuTemp", "maxGpuTemp"};
constexpr std::array<std::string_view, 12> kSummaryKeys{
    "id",        "profileName", "exeName", "startedAt", "endedAt",         "durationSecs",
    "endReason", "stats",       "samples", "applied",   "restoreMessages", "restoredOk"};
constexpr std::array<std::string_view, 14> kActiveKeys{
    "id",      "groupId",       "profileId",      "profileName",  "exeName", "startedAt", "launchedByVeltra",
    "gamePid", "gameStartTime", "gameDetectedAt", "missingTicks", "applied", "warnings",  "samples"};

Json f32_or_null(const std::optional<float>& v) {
    return v ? f32(*v) : Json(nullptr);
}

template <class T>
Json or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json texts_json(const std::vector<std::string>& texts) {
    return Json(texts);
}

Result<std::vector<std::string>> read_texts(const Json& value) {
    return read_array(value, read_string);
}

Result<std::vector<gaming::SessionSample>> read_samples(const Json& value) {
    return read_array(value, read_session_sample);
}

}  // namespace

Json to_json(const gaming::SessionSample& s) {
    Json out = Json::object();
    out["t"] = s.t;
    out["cpu"] = f32(s.cpu);
    out["gpu"] = f32_or_null(s.gpu);
    out["mem"] = f32(s.mem);
    out["gameCpu"] = f32_or_null(s.game_cpu);
    out["gameMem"] = or_null(s.game_mem);
    out["cpuTemp"] = f32_or_null(s.cpu_temp);
    out["gpuTemp"] = f32_or_null(s.gpu_temp);
    return out;
}

Json session_samples_to_json(std::span<const gaming::SessionSample> samples) {
    Json out = Json::array();
    for (const auto& s : samples)
        out.push_back(to_json(s));
    return out;
}

Json to_json(const gaming::SessionStats& s) {
    Json out = Json::object();
    out["avgCpu"] = f32_or_null(s.avg_cpu);
    out["maxCpu"] = f32_or_null(s.max_cpu);
    out["avgGpu"] = f32_or_null(s.avg_gpu);
    out["maxGpu"] = f32_or_null(s.max_gpu);
    out["avgMem"] = f32_or_null(s.avg_mem);
    out["maxMem"] = f32_or_null(s.max_mem);
    out["avgGameCpu"] = f32_or_null(s.avg_game_cpu);
    out["maxGameMem"] = or_null(s.max_game_mem);
    out["maxCpuTemp"] = f32_or_null(s.max_cpu_temp);
    out["maxGpuTemp"] = f32_or_null(s.max_gpu_temp);
    return out;
}

Json to_json(const gaming::SessionSummary& s) {
    Json out = Json::object();
    out["id"] = s.id;
    out["profileName"] = s.profile_name;
    out["exeName"] = s.exe_name;
    out["startedAt"] = time_json(s.started_at);
    out["endedAt"] = time_json(s.ended_at);
    out["durationSecs"] = s.duration_secs;
    out["endReason"] = s.end_reason;
    out["stats"] = to_json(s.stats);
    out["samples"] = session_samples_to_json(s.samples);
    out["applied"] = texts_json(s.applied);
    out["restoreMessages"] = texts_json(s.restore_messages);
    out["restoredOk"] = s.restored_ok;
    return out;
}

Json to_json(const gaming::ActiveSession& s) {
    return to_json(s, std::nullopt);
}

Json to_json(const gaming::ActiveSession& s, std::optional<std::int64_t> samples_after) {
    Json out = Json::object();
    out["id"] = s.id;
    out["groupId"] = s.group_id;
    out["profileId"] = s.profile_id;
    out["profileName"] = s.profile_name;
    out["exeName"] = s.exe_name;
    out["startedAt"] = time_json(s.started_at);
    out["launchedByVeltra"] = s.launched_by_veltra;
    out["gamePid"] = or_null(s.game_pid);
    out["gameStartTime"] = or_null(s.game_start_time);
    out["gameDetectedAt"] = s.game_detected_at ? time_json(*s.game_detected_at) : Json(nullptr);
    out["missingTicks"] = s.missing_ticks;
    out["applied"] = texts_json(s.applied);
    out["warnings"] = texts_json(s.warnings);
    const auto& all = s.samples.items();
    // Samples are appended in time order, so the later ones are one tail of the list.
    auto first = samples_after ? std::ranges::upper_bound(all, *samples_after, {}, &gaming::SessionSample::t)
                               : all.begin();
    out["samples"] = session_samples_to_json({first, all.end()});
    return out;
}

Result<gaming::SessionSample> read_session_sample(const Json& value) {
    const auto object = TRY(json::RecordObject::open(value, kSampleKeys, "SessionSample"));
    auto r = TRY(ObjectReader::open(object.get(), "SessionSample"));
    gaming::SessionSample s;
    s.t = TRY(r.required("t", read_i64));
    s.cpu = TRY(r.required("cpu", read_f32));
    s.gpu = TRY(r.optional("gpu", read_f32));
    s.mem = TRY(r.required("mem", read_f32));
    s.game_cpu = TRY(r.optional("gameCpu", read_f32));
    s.game_mem = TRY(r.optional("gameMem", read_u64));
    s.cpu_temp = TRY(r.optional("cpuTemp", read_f32));
    s.gpu_temp = TRY(r.optional("gpuTemp", read_f32));
    return s;
}

Result<gaming::SessionStats> read_session_stats(const Json& value) {
    const auto object = TRY(json::RecordObject::open(value, kStatsKeys, "SessionStats"));
    auto r = TRY(ObjectReader::open(object.get(), "SessionStats"));
    gaming::SessionStats s;
    s.avg_cpu = TRY(r.optional("avgCpu", read_f32));
    s.max_cpu = TRY(r.optional("maxCpu", read_f32));
    s.avg_gpu = TRY(r.optional("avgGpu", read_f32));
    s.max_gpu = TRY(r.optional("maxGpu", read_f32));
    s.avg_mem = TRY(r.optional("avgMem", read_f32));
    s.max_mem = TRY(r.optional("maxMem", read_f32));
    s.avg_game_cpu = TRY(r.optional("avgGameCpu", read_f32));
    s.max_game_mem = TRY(r.optional("maxGameMem", read_u64));
    s.max_cpu_temp = TRY(r.optional("maxCpuTemp", read_f32));
    s.max_gpu_temp = TRY(r.optional("maxGpuTemp", read_f32));
    return s;
}

Result<gaming::SessionSummary> read_session_summary(const Json& value) {
    const auto object = TRY(json::RecordObject::open(value, kSummaryKeys, "SessionSummary"));
    auto r = TRY(ObjectReader::open(object.get(), "SessionSummary"));
    gaming::SessionSummary s;
    s.id = TRY(r.required("id", read_string));
    s.profile_name = TRY(r.required("profileName", read_string));
    s.exe_name = TRY(r.required("exeName", read_string));
    s.started_at = TRY(r.required("startedAt", read_time));
    s.ended_at = TRY(r.required("endedAt", read_time));
    s.duration_secs = TRY(r.required("durationSecs", read_i64));
    s.end_reason = TRY(r.required("endReason", read_string));
    s.stats = TRY(r.required("stats", read_session_stats));
    s.samples = TRY(r.required("samples", read_samples));
    s.applied = TRY(r.required("applied", read_texts));
    s.restore_messages = TRY(r.required("restoreMessages", read_texts));
    s.restored_ok = TRY(r.required("restoredOk", read_bool));
    return s;
}

Result<std::vector<gaming::SessionSummary>> read_session_history(const Json& value) {
    return read_array(value, read_session_summary);
}

Result<gaming::ActiveSession> read_active_session(const Json& value) {
    const auto object = TRY(json::RecordObject::open(value, kActiveKeys, "ActiveSession"));
    auto r = TRY(ObjectReader::open(object.get(), "ActiveSession"));
    gaming::ActiveSession s;
    s.id = TRY(r.required("id", read_string));
    s.group_id = TRY(r.required("groupId", read_string));
    s.profile_id = TRY(r.required("profileId", read_string));
    s.profile_name = TRY(r.required("profileName", read_string));
    s.exe_name = TRY(r.required("exeName", read_string));
    s.started_at = TRY(r.required("startedAt", read_time));
    s.launched_by_veltra = TRY(r.required("launchedByVeltra", read_bool));
    s.game_pid = TRY(r.optional("gamePid", read_u32));
    s.game_start_time = TRY(r.optional("gameStartTime", read_u64));
    s.game_detected_at = TRY(r.optional("gameDetectedAt", read_time));
    s.missing_ticks = TRY(r.with_default("missingTicks", read_u32, std::uint32_t{0}));
    s.applied = TRY(r.required("applied", read_texts));
    s.warnings = TRY(r.required("warnings", read_texts));
    s.samples = gaming::SampleList(
        TRY(r.with_default("samples", read_samples, std::vector<gaming::SessionSample>{})));
    return s;
}

}  // namespace veltra::json
