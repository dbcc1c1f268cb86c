#include "analysis/run_records.h"

#include <fmt/format.h>

namespace veltra::analysis {

namespace {

using json::Json;
using json::ObjectReader;

constexpr std::array<std::string_view, 11> kRunKeys{"id",         "label",     "createdAt", "durationSecs",
                                                    "isBaseline", "metrics",   "context",   "findings",
                                                    "topCpu",     "topMemory", "topDisk"};
constexpr std::array<std::string_view, 14> kMetricsKeys{
    "samples", "cpuAvg",      "cpuP95",      "cpuMaxCoreAvg", "memAvg",       "commitAvg",  "gpuAvg",
    "gpuMax",  "diskBusyAvg", "diskReadAvg", "diskWriteAvg",  "pageReadsAvg", "cpuTempMax", "gpuTempMax"};
constexpr std::array<std::string_view, 7> kContextKeys{
    "powerPlan",   "startupEnabled",  "systemDriveFreePct", "systemDriveFreeBytes",
    "totalMemory", "availableMemory", "processCount"};
constexpr std::array<std::string_view, 8> kFindingKeys{
    "id", "resource", "severity", "title", "evidence", "recommendation", "expectedEffect", "page"};
constexpr std::array<std::string_view, 4> kConsumerKeys{"name", "avgCpu", "avgMemory", "avgDiskBps"};

Json metrics_to_json(const AggregateMetrics& m) {
    Json out = Json::object();
    out["samples"] = m.samples;
    out["cpuAvg"] = json::f64(m.cpu_avg);
    out["cpuP95"] = json::f64(m.cpu_p95);
    out["cpuMaxCoreAvg"] = json::f64(m.cpu_max_core_avg);
    out["memAvg"] = json::f64(m.mem_avg);
    out["commitAvg"] = json::optional_json(m.commit_avg, json::f64);
    out["gpuAvg"] = json::optional_json(m.gpu_avg, json::f64);
    out["gpuMax"] = json::optional_json(m.gpu_max, json::f64);
    out["diskBusyAvg"] = json::optional_json(m.disk_busy_avg, json::f64);
    out["diskReadAvg"] = json::f64(m.disk_read_avg);
    out["diskWriteAvg"] = json::f64(m.disk_write_avg);
    out["pageReadsAvg"] = json::optional_json(m.page_reads_avg, json::f64);
    out["cpuTempMax"] = json::optional_json(m.cpu_temp_max, json::f64);
    out["gpuTempMax"] = json::optional_json(m.gpu_temp_max, json::f64);
    return out;
}

Json context_to_json(const RunContext& c) {
    Json out = Json::object();
    out["powerPlan"] = json::optional_json(c.power_plan);
    out["startupEnabled"] = json::optional_json(c.startup_enabled);
    out["systemDriveFreePct"] = json::optional_json(c.system_drive_free_pct, json::f64);
    out["systemDriveFreeBytes"] = json::optional_json(c.system_drive_free_bytes);
    out["totalMemory"] = c.total_memory;
    out["availableMemory"] = c.available_memory;
    out["processCount"] = c.process_count;
    return out;
}

Json finding_to_json(const Finding& f) {
    Json out = Json::object();
    out["id"] = f.id;
    out["resource"] = f.resource;
    out["severity"] = json::enum_json(f.severity);
    out["title"] = f.title;
    out["evidence"] = Json(f.evidence);
    out["recommendation"] = f.recommendation;
    out["expectedEffect"] = f.expected_effect;
    out["page"] = json::optional_json(f.page);
    return out;
}

Json consumers_to_json(const std::vector<Consumer>& consumers) {
    Json out = Json::array();
    for (const auto& c : consumers) {
        Json item = Json::object();
        item["name"] = c.name;
        item["avgCpu"] = json::f64(c.avg_cpu);
        item["avgMemory"] = c.avg_memory;
        item["avgDiskBps"] = json::f64(c.avg_disk_bps);
        out.push_back(std::move(item));
    }
    return out;
}

Result<AggregateMetrics> metrics_from_json(const Json& value) {
    const auto object = TRY(RecordObject::open(value, kMetricsKeys, "AggregateMetrics"));
    const auto r = TRY(ObjectReader::open(object.get(), "AggregateMetrics"));
    AggregateMetrics m;
    m.samples = TRY(r.required("samples", json::read_u64));
    m.cpu_avg = TRY(r.required("cpuAvg", json::read_f64));
    m.cpu_p95 = TRY(r.required("cpuP95", json::read_f64));
    m.cpu_max_core_avg = TRY(r.required("cpuMaxCoreAvg", json::read_f64));
    m.mem_avg = TRY(r.required("memAvg", json::read_f64));
    m.commit_avg = TRY(r.optional("commitAvg", json::read_f64));
    m.gpu_avg = TRY(r.optional("gpuAvg", json::read_f64));
    m.gpu_max = TRY(r.optional("gpuMax", json::read_f64));
    m.disk_busy_avg = TRY(r.optional("diskBusyAvg", json::read_f64));
    m.disk_read_avg = TRY(r.required("diskReadAvg", json::read_f64));
    m.disk_write_avg = TRY(r.required("diskWriteAvg", json::read_f64));
    m.page_reads_avg = TRY(r.optional("pageReadsAvg", json::read_f64));
    m.cpu_temp_max = TRY(r.optional("cpuTempMax", json::read_f64));
    m.gpu_temp_max = TRY(r.optional("gpuTempMax", json::read_f64));
    return m;
}

Result<RunContext> context_from_json(const Json& value) {
    const auto object = TRY(RecordObject::open(value, kContextKeys, "RunContext"));
    const auto r = TRY(ObjectReader::open(object.get(), "RunContext"));
    RunContext c;
    c.power_plan = TRY(r.optional("powerPlan", json::read_string));
    c.startup_enabled = TRY(r.optional("startupEnabled", json::read_u64));
    c.system_drive_free_pct = TRY(r.optional("systemDriveFreePct", json::read_f64));
    c.system_drive_free_bytes = TRY(r.optional("systemDriveFreeBytes", json::read_u64));
    c.total_memory = TRY(r.required("totalMemory", json::read_u64));
    c.available_memory = TRY(r.required("availableMemory", json::read_u64));
    c.process_count = TRY(r.required("processCount", json::read_u64));
    return c;
}

Result<std::vector<std::string>> read_texts(const Json& value) {
    return json::read_array(value, json::read_string);
}

Result<Finding> finding_from_json(const Json& value) {
    const auto object = TRY(RecordObject::open(value, kFindingKeys, "Finding"));
    const auto r = TRY(ObjectReader::open(object.get(), "Finding"));
    Finding f;
    f.id = TRY(r.required("id", json::read_string));
    f.resource = TRY(r.required("resource", json::read_string));
    f.severity = TRY(r.required("severity", json::read_enum<Severity>));
    f.title = TRY(r.required("title", json::read_string));
    f.evidence = TRY(r.required("evidence", read_texts));
    f.recommendation = TRY(r.required("recommendation", json::read_string));
    f.expected_effect = TRY(r.required("expectedEffect", json::read_string));
    f.page = TRY(r.optional("page", json::read_string));
    return f;
}

Result<Consumer> consumer_from_json(const Json& value) {
    const auto object = TRY(RecordObject::open(value, kConsumerKeys, "Consumer"));
    const auto r = TRY(ObjectReader::open(object.get(), "Consumer"));
    Consumer c;
    c.name = TRY(r.required("name", json::read_string));
    c.avg_cpu = TRY(r.required("avgCpu", json::read_f64));
    c.avg_memory = TRY(r.required("avgMemory", json::read_u64));
    c.avg_disk_bps = TRY(r.required("avgDiskBps", json::read_f64));
    return c;
}

Result<std::vector<Consumer>> read_consumers(const Json& value) {
    return json::read_array(value, consumer_from_json);
}

}  // namespace

Json analysis_run_to_json(const AnalysisRun& run) {
    Json findings = Json::array();
    for (const auto& f : run.findings)
        findings.push_back(finding_to_json(f));
    Json out = Json::object();
    out["id"] = run.id;
    out["label"] = run.label;
    out["createdAt"] = json::time_json(run.created_at);
    out["durationSecs"] = run.duration_secs;
    out["isBaseline"] = run.is_baseline;
    out["metrics"] = metrics_to_json(run.metrics);
    out["context"] = context_to_json(run.context);
    out["findings"] = std::move(findings);
    out["topCpu"] = consumers_to_json(run.top_cpu);
    out["topMemory"] = consumers_to_json(run.top_memory);
    out["topDisk"] = consumers_to_json(run.top_disk);
    return out;
}

std::string write_analysis_run(const AnalysisRun& run) {
    return json::dump_compact(analysis_run_to_json(run));
}

Result<AnalysisRun> analysis_run_from_json(const Json& value) {
    const auto object = TRY(RecordObject::open(value, kRunKeys, "AnalysisRun"));
    const auto r = TRY(ObjectReader::open(object.get(), "AnalysisRun"));
    AnalysisRun run;
    run.id = TRY(r.required("id", json::read_string));
    run.label = TRY(r.required("label", json::read_string));
    run.created_at = TRY(r.required("createdAt", json::read_time));
    run.duration_secs = TRY(r.required("durationSecs", json::read_u64));
    run.is_baseline = TRY(r.required("isBaseline", json::read_bool));
    run.metrics = TRY(r.required("metrics", metrics_from_json));
    run.context = TRY(r.required("context", context_from_json));
    run.findings =
        TRY(r.required("findings", [](const Json& v) { return json::read_array(v, finding_from_json); }));
    run.top_cpu = TRY(r.required("topCpu", read_consumers));
    run.top_memory = TRY(r.required("topMemory", read_consumers));
    run.top_disk = TRY(r.required("topDisk", read_consumers));
    return run;
}

}  // namespace veltra::analysis
