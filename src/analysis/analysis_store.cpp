#include "analysis/analysis_store.h"

#include <array>
#include <span>

#include <fmt/format.h>

#include "persistence/store.h"

namespace veltra::analysis {

namespace fs = std::filesystem;
using json::Json;

namespace {

constexpr std::array<std::string_view, 5> kItemKeys{"tweakId", "name", "ok", "journalId", "error"};
constexpr std::array<std::string_view, 6> kRecordKeys{"id",         "createdAt",   "items",
                                                      "rolledBack", "beforeRunId", "afterRunId"};
constexpr std::array<std::string_view, 2> kDataKeys{"runs", "optimizations"};

Result<Json> read_raw(const Json& value) {
    return value;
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
    Json records = Json::array();
    for (const auto& record : data.optimizations)
        records.push_back(optimization_record_to_json(record));
    Json out = Json::object();
    out["runs"] = Json(data.runs);
    out["optimizations"] = std::move(records);
    return out;
}

Result<OptimizationItem> optimization_item_from_json(const Json& value) {
    const Json object = TRY(json::record_object(value, kItemKeys, "OptimizationItem", false));
    auto reader = TRY(json::ObjectReader::open(object, "OptimizationItem"));
    OptimizationItem item;
    item.tweak_id = TRY(reader.required("tweakId", json::read_string));
    item.name = TRY(reader.required("name", json::read_string));
    item.ok = TRY(reader.required("ok", json::read_bool));
    item.journal_id = TRY(reader.optional("journalId", json::read_string));
    item.error = TRY(reader.optional("error", json::read_string));
    return item;
}

Result<OptimizationRecord> optimization_record_from_json(const Json& value) {
    const Json object = TRY(json::record_object(value, kRecordKeys, "OptimizationRecord", false));
    auto reader = TRY(json::ObjectReader::open(object, "OptimizationRecord"));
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
    const Json object = TRY(json::record_object(value, kDataKeys, "Data", true));
    auto reader = TRY(json::ObjectReader::open(object, "Data"));
    AnalysisData data;
    data.runs = TRY(reader.with_default(
        "runs", [](const Json& v) { return json::read_array(v, read_raw); }, std::vector<Json>{}));
    data.optimizations = TRY(reader.with_default(
        "optimizations", [](const Json& v) { return json::read_array(v, optimization_record_from_json); },
        std::vector<OptimizationRecord>{}));
    return data;
}

AnalysisData load_analysis_data(const fs::path& path) {
    return persistence::load_json_store(path, analysis_data_from_json, AnalysisData{});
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

}  // namespace veltra::analysis
