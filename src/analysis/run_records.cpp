/*
 * Maps the run records to and from JSON through one field table per type. The tables pair each key
 * with a struct member, and the three functions at the end hand an AnalysisRun to the generic
 * record reader and writer, which work from them. Changing a table therefore changes both the
 * stored file and what the page receives.
 */
#include "analysis/run_records.h"

#include "base/record_fields.h"

namespace veltra::analysis {

// The json::Of parameter carries no data; it selects the table by record type.
constexpr auto record_fields(json::Of<AggregateMetrics>) {
    using M = AggregateMetrics;
    // The order of entries is part of the format: it sets the key order and, in the array form,
    // which value belongs to which member. Swapping cpuAvg and cpuP95 would silently exchange the
    // two when an array is read.
    const std::tuple fields{
        json::required("samples", &M::samples),
        json::required("cpuAvg", &M::cpu_avg),
        json::required("cpuP95", &M::cpu_p95),
        json::required("cpuMaxCoreAvg", &M::cpu_max_core_avg),
        json::required("memAvg", &M::mem_avg),
        json::optional("commitAvg", &M::commit_avg),
        json::optional("gpuAvg", &M::gpu_avg),
        json::optional("gpuMax", &M::gpu_max),
        json::optional("diskBusyAvg", &M::disk_busy_avg),
        json::required("diskReadAvg", &M::disk_read_avg),
        json::required("diskWriteAvg", &M::disk_write_avg),
        json::optional("pageReadsAvg", &M::page_reads_avg),
        json::optional("cpuTempMax", &M::cpu_temp_max),
        json::optional("gpuTempMax", &M::gpu_temp_max),
    };
    return json::record<M>("AggregateMetrics", fields, json::Form::object_or_array);
}

constexpr auto record_fields(json::Of<RunContext>) {
    using C = RunContext;
    // Entries marked optional match the std::optional members. A new required key would make
    // objects written without it unreadable, so an added member is better made optional.
    const std::tuple fields{
        json::optional("powerPlan", &C::power_plan),
        json::optional("startupEnabled", &C::startup_enabled),
        json::optional("systemDriveFreePct", &C::system_drive_free_pct),
        json::optional("systemDriveFreeBytes", &C::system_drive_free_bytes),
        json::required("totalMemory", &C::total_memory),
        json::required("availableMemory", &C::available_memory),
        json::required("processCount", &C::process_count),
    };
    return json::record<C>("RunContext", fields, json::Form::object_or_array);
}

constexpr auto record_fields(json::Of<Finding>) {
    using F = Finding;
    // severity is stored by its name from EnumNames, such as "high", so renaming a level there
    // affects existing files.
    const std::tuple fields{
        json::required("id", &F::id),
        json::required("resource", &F::resource),
        json::required("severity", &F::severity),
        json::required("title", &F::title),
        json::required("evidence", &F::evidence),
        json::required("recommendation", &F::recommendation),
        json::required("expectedEffect", &F::expected_effect),
        json::optional("page", &F::page),
    };
    return json::record<F>("Finding", fields, json::Form::object_or_array);
}

constexpr auto record_fields(json::Of<Consumer>) {
    using C = Consumer;
    const std::tuple fields{
        json::required("name", &C::name),
        json::required("avgCpu", &C::avg_cpu),
        json::required("avgMemory", &C::avg_memory),
        json::required("avgDiskBps", &C::avg_disk_bps),
    };
    return json::record<C>("Consumer", fields, json::Form::object_or_array);
}

constexpr auto record_fields(json::Of<AnalysisRun>) {
    using R = AnalysisRun;
    // metrics, context, findings and the top lists hold records with tables of their own, so a
    // refused nested value refuses the whole run.
    const std::tuple fields{
        json::required("id", &R::id),
        json::required("label", &R::label),
        json::required("createdAt", &R::created_at),
        json::required("durationSecs", &R::duration_secs),
        json::required("isBaseline", &R::is_baseline),
        json::required("metrics", &R::metrics),
        json::required("context", &R::context),
        json::required("findings", &R::findings),
        json::required("topCpu", &R::top_cpu),
        json::required("topMemory", &R::top_memory),
        json::required("topDisk", &R::top_disk),
    };
    return json::record<R>("AnalysisRun", fields, json::Form::object_or_array);
}

json::Json analysis_run_to_json(const AnalysisRun& run) {
    return json::write_record(run);
}

// Goes through analysis_run_to_json, so the text and the JSON value cannot differ in content.
std::string write_analysis_run(const AnalysisRun& run) {
    return json::dump_compact(analysis_run_to_json(run));
}

Result<AnalysisRun> analysis_run_from_json(const json::Json& value) {
    return json::read_record<AnalysisRun>(value);
}

}  // namespace veltra::analysis
