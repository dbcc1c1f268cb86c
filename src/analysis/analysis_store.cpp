#include "analysis/analysis_store.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "base/log.h"
#include "persistence/store.h"

namespace veltra::analysis {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::array<std::string_view, 5> kItemKeys{"tweakId", "name", "ok", "journalId", "error"};
constexpr std::array<std::string_view, 6> kRecordKeys{"id",         "createdAt",   "items",
                                                      "rolledBack", "beforeRunId", "afterRunId"};
constexpr std::array<std::string_view, 2> kDataKeys{"runs", "optimizations"};

auto logger() {
    return log::get("veltra_lib::analysis");
}

Result<std::vector<OptimizationRecord>> read_records(const Json& value) {
    return json::read_array(value, optimization_record_from_json);
}

// The optimization records of a refused file, when their part of it has no fault of its own.
std::vector<OptimizationRecord> salvage_optimizations(std::string_view text) {
    std::vector<std::string> duplicates;
    const auto parsed = json::parse_noting_duplicates(text, duplicates);
    if (!parsed)
        return {};
    const Json* records = nullptr;
    std::string pointer;
    if (parsed->is_object()) {
        const auto it = parsed->find("optimizations");
        if (it != parsed->end())
            records = &*it;
        pointer = "/optimizations";
    } else if (parsed->is_array() && parsed->size() == kDataKeys.size()) {
        records = &(*parsed)[1];
        pointer = "/1";
    }
    if (!records)
        return {};
    const bool clean = std::ranges::none_of(
        duplicates, [&](const std::string& d) { return d == pointer || d.starts_with(pointer + "/"); });
    if (!clean)
        return {};
    auto read = read_records(*records);
    return read ? std::move(*read) : std::vector<OptimizationRecord>{};
}

}  // namespace

Json optimization_item_to_json(const OptimizationItem& item) {
    Json out = Json::object();
    out["tweakId"] = item.tweak_id;
    out["name"] = item.name;
    out["ok"] = item.ok;
    out["journalId"] = json::optional_json(item.journal_id);
    out["error"] = json::optional_json(item.error);
    return out;
}

Json optimization_record_to_json(const OptimizationRecord& record) {
    Json items = Json::array();
    for (const auto& item : record.items)
        items.push_back(optimization_item_to_json(item));
    Json out = Json::object();
    out["id"] = record.id;
    out["createdAt"] = json::time_json(record.created_at);
    out["items"] = std::move(items);
    out["rolledBack"] = record.rolled_back;
    out["beforeRunId"] = json::optional_json(record.before_run_id);
    out["afterRunId"] = json::optional_json(record.after_run_id);
    return out;
}

Json analysis_data_to_json(const AnalysisData& data) {
    Json runs = Json::array();
    for (const auto& run : data.runs)
        runs.push_back(analysis_run_to_json(run));
    Json records = Json::array();
    for (const auto& record : data.optimizations)
        records.push_back(optimization_record_to_json(record));
    Json out = Json::object();
    out["runs"] = std::move(runs);
    out["optimizations"] = std::move(records);
    return out;
}

Result<OptimizationItem> optimization_item_from_json(const Json& value) {
    const auto object = TRY(RecordObject::open(value, kItemKeys, "OptimizationItem"));
    auto reader = TRY(json::ObjectReader::open(object.get(), "OptimizationItem"));
    OptimizationItem item;
    item.tweak_id = TRY(reader.required("tweakId", json::read_string));
    item.name = TRY(reader.required("name", json::read_string));
    item.ok = TRY(reader.required("ok", json::read_bool));
    item.journal_id = TRY(reader.optional("journalId", json::read_string));
    item.error = TRY(reader.optional("error", json::read_string));
    return item;
}

Result<OptimizationRecord> optimization_record_from_json(const Json& value) {
    const auto object = TRY(RecordObject::open(value, kRecordKeys, "OptimizationRecord"));
    auto reader = TRY(json::ObjectReader::open(object.get(), "OptimizationRecord"));
    OptimizationRecord record;
    record.id = TRY(reader.required("id", json::read_string));
    record.created_at = TRY(reader.required("createdAt", json::read_time));
    record.items = TRY(reader.required(
        "items", [](const Json& v) { return json::read_array(v, optimization_item_from_json); }));
    record.rolled_back = TRY(reader.required("rolledBack", json::read_bool));
    record.before_run_id = TRY(reader.optional("beforeRunId", json::read_string));
    record.after_run_id = TRY(reader.optional("afterRunId", json::read_string));
    return record;
}

Result<AnalysisData> analysis_data_from_json(const Json& value) {
    const auto object = TRY(RecordObject::open(value, kDataKeys, "Data", true));
    auto reader = TRY(json::ObjectReader::open(object.get(), "Data"));
    AnalysisData data;
    data.runs = TRY(reader.with_default(
        "runs", [](const Json& v) { return json::read_array(v, analysis_run_from_json); },
        std::vector<AnalysisRun>{}));
    data.optimizations =
        TRY(reader.with_default("optimizations", read_records, std::vector<OptimizationRecord>{}));
    return data;
}

AnalysisData load_analysis_data(const fs::path& path) {
    const auto file = persistence::read_store_text(path);
    if (file.kind != persistence::StoreTextKind::Text)
        return {};
    auto parsed = json::parse_strict(file.text);
    auto data = parsed ? analysis_data_from_json(*parsed) : Result<AnalysisData>(fail(parsed.error()));
    if (data)
        return std::move(*data);
    persistence::report_corrupt_store(path, data.error());
    AnalysisData kept;
    kept.optimizations = salvage_optimizations(file.text);
    if (!kept.optimizations.empty())
        logger()->warn(
            "Kept the {} optimization record(s) of {}; its analysis runs are in the copy set aside",
            kept.optimizations.size(), path.string());
    return kept;
}

Result<> save_analysis_store(const fs::path& path, const AnalysisData& data) {
    std::string bytes;
    try {
        bytes = json::dump_pretty(analysis_data_to_json(data));
    } catch (const Json::exception& e) {
        return fail(AppError::data_format(e.what()));
    }
    return persistence::write_atomic(path, bytes);
}

Result<> add_analysis_run(AnalysisStore& store, AnalysisRun run) {
    return store.with_data([&](AnalysisData& data) -> Result<> {
        if (run.is_baseline) {
            for (auto& stored : data.runs)
                stored.is_baseline = false;
        }
        const bool full = data.runs.size() >= kMaxAnalysisRuns;
        data.runs.push_back(std::move(run));
        if (full) {
            const auto oldest =
                std::ranges::find_if(data.runs, [](const AnalysisRun& r) { return !r.is_baseline; });
            if (oldest != data.runs.end())
                data.runs.erase(oldest);
        }
        return save_analysis_store(store.path(), data);
    });
}

Result<AnalysisRun> find_analysis_run(const AnalysisStore& store, std::string_view id) {
    return store.with_data([&](const AnalysisData& data) -> Result<AnalysisRun> {
        const auto found = std::ranges::find_if(data.runs, [&](const AnalysisRun& r) { return r.id == id; });
        if (found == data.runs.end())
            return fail(AppError::not_found("analysis run"));
        return *found;
    });
}

std::vector<AnalysisRun> list_analysis_runs(const AnalysisStore& store) {
    return store.with_data([](const AnalysisData& data) { return data.runs; });
}

Result<> set_baseline_run(AnalysisStore& store, std::string_view id) {
    return store.with_data([&](AnalysisData& data) -> Result<> {
        if (!has_analysis_run(data, id))
            return fail(AppError::not_found("analysis run"));
        for (auto& run : data.runs)
            run.is_baseline = run.id == id;
        return save_analysis_store(store.path(), data);
    });
}

Result<> delete_analysis_run(AnalysisStore& store, std::string_view id) {
    return store.with_data([&](AnalysisData& data) -> Result<> {
        // An unknown id is no error: the page may delete a run another window already removed.
        std::erase_if(data.runs, [&](const AnalysisRun& r) { return r.id == id; });
        return save_analysis_store(store.path(), data);
    });
}

bool has_analysis_run(const AnalysisData& data, std::string_view id) {
    return std::ranges::any_of(data.runs, [&](const AnalysisRun& r) { return r.id == id; });
}

}  // namespace veltra::analysis
