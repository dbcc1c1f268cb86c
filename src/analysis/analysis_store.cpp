/*
 * Keeps the analysis runs and optimization records and moves them between memory and one JSON
 * file. The field tables near the top tie each struct member to its JSON key, and the conversion
 * functions are thin calls into the shared record reader and writer. Loading turns a refused file
 * into an empty store, except for optimization records that can still be read by themselves. The
 * functions that change runs all work inside the store's with_data, altering the data in memory
 * first and then writing the whole file, so a failed write is reported but the change in memory is
 * not undone here.
 */
#include "analysis/analysis_store.h"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "base/log.h"
#include "base/record_fields.h"
#include "persistence/store.h"

namespace veltra::analysis {

namespace fs = std::filesystem;
using json::Json;

// Runs keep their own reader and writer.
struct AnalysisRunCodec {
    static Json write(const AnalysisRun& run) { return analysis_run_to_json(run); }
    static Result<AnalysisRun> read(const Json& value) { return analysis_run_from_json(value); }
};

constexpr auto record_fields(json::Of<OptimizationItem>) {
    using I = OptimizationItem;
    const std::tuple fields{
        json::required("tweakId", &I::tweak_id),
        json::required("name", &I::name),
        json::required("ok", &I::ok),
        json::optional("journalId", &I::journal_id),
        json::optional("error", &I::error),
    };
    return json::record<I>("OptimizationItem", fields, json::Form::object_or_array);
}

constexpr auto record_fields(json::Of<OptimizationRecord>) {
    using R = OptimizationRecord;
    const std::tuple fields{
        json::required("id", &R::id),
        json::required("createdAt", &R::created_at),
        json::required("items", &R::items),
        json::required("rolledBack", &R::rolled_back),
        json::optional("beforeRunId", &R::before_run_id),
        json::optional("afterRunId", &R::after_run_id),
    };
    return json::record<R>("OptimizationRecord", fields, json::Form::object_or_array);
}

// Older files may stop after the runs.
constexpr auto record_fields(json::Of<AnalysisData>) {
    using D = AnalysisData;
    // The order matters as well as the keys: in the array form of the file the salvage code looks
    // for the optimizations at index 1, so they must stay second.
    const std::tuple fields{
        json::with_default<json::ArrayCodec<AnalysisRun, AnalysisRunCodec>>("runs", &D::runs),
        json::with_default("optimizations", &D::optimizations),
    };
    return json::record<D>("Data", fields, json::Form::object_or_shorter_array);
}

namespace {

auto logger() {
    return log::get("veltra_lib::analysis");
}

Result<std::vector<OptimizationRecord>> read_records(const Json& value) {
    return json::read_array(value, optimization_record_from_json);
}

// The optimization records of a refused file, when their part of it has no fault of its own.
std::vector<OptimizationRecord> salvage_optimizations(std::string_view text) {
    std::vector<std::string> duplicates;
    // Duplicate keys are collected here instead of ending the attempt, because a duplicate among
    // the runs says nothing against the optimization records.
    const auto parsed = json::parse_noting_duplicates(text, duplicates);
    if (!parsed)
        return {};
    const Json* records = nullptr;
    std::string pointer;
    // The file can be an object with named keys or an array in field order. An array counts only
    // at its full length, since a shorter one has no optimizations to keep.
    if (parsed->is_object()) {
        const auto it = parsed->find("optimizations");
        if (it != parsed->end())
            records = &*it;
        pointer = "/optimizations";
    } else if (parsed->is_array() && parsed->size() == json::record_keys<AnalysisData>.size()) {
        records = &(*parsed)[1];
        pointer = "/1";
    }
    if (!records)
        return {};
    // The duplicates are paths into the document. One at /optimizations/0/id rules the records
    // out, while one at /runs/3/label does not. The added slash keeps a different key that merely
    // begins with the same letters from matching.
    const bool clean = std::ranges::none_of(
        duplicates, [&](const std::string& d) { return d == pointer || d.starts_with(pointer + "/"); });
    if (!clean)
        return {};
    auto read = read_records(*records);
    // Records that cannot be read give an empty list, which the caller treats as nothing kept.
    return read ? std::move(*read) : std::vector<OptimizationRecord>{};
}

}  // namespace

Json optimization_item_to_json(const OptimizationItem& item) {
    return json::write_record(item);
}

Json optimization_record_to_json(const OptimizationRecord& record) {
    return json::write_record(record);
}

Json analysis_data_to_json(const AnalysisData& data) {
    return json::write_record(data);
}

Result<OptimizationItem> optimization_item_from_json(const Json& value) {
    return json::read_record<OptimizationItem>(value);
}

Result<OptimizationRecord> optimization_record_from_json(const Json& value) {
    return json::read_record<OptimizationRecord>(value);
}

Result<AnalysisData> analysis_data_from_json(const Json& value) {
    return json::read_record<AnalysisData>(value);
}

AnalysisData load_analysis_data(const fs::path& path) {
    const auto file = persistence::read_store_text(path);
    // Without text to read there is nothing to parse or report, and the store starts empty.
    if (file.kind != persistence::StoreTextKind::Text)
        return {};
    auto parsed = json::parse_strict(file.text);
    // A parse error and a well-formed document of the wrong shape end up in the same Result, so
    // both take the recovery path below.
    auto data = parsed ? analysis_data_from_json(*parsed) : Result<AnalysisData>(fail(parsed.error()));
    if (data)
        return std::move(*data);
    persistence::report_corrupt_store(path, data.error());
    AnalysisData kept;
    // Works on the text already in memory, so it does not depend on what reporting did with the
    // file. The runs stay empty even when records are kept.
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
        // The text is complete before the file is touched, so data that cannot be serialised
        // leaves the existing file as it was.
        bytes = json::dump_pretty(analysis_data_to_json(data));
    } catch (const Json::exception& e) {
        return fail(AppError::data_format(e.what()));
    }
    return persistence::write_atomic(path, bytes);
}

Result<> add_analysis_run(AnalysisStore& store, AnalysisRun run) {
    return store.with_data([&](AnalysisData& data) -> Result<> {
        // Clearing the flag on all stored runs before the new one is added leaves the new run as
        // the only baseline.
        if (run.is_baseline) {
            for (auto& stored : data.runs)
                stored.is_baseline = false;
        }
        // Taken before the run is appended, so at the limit one run goes in and one comes out.
        const bool full = data.runs.size() >= kMaxAnalysisRuns;
        data.runs.push_back(std::move(run));
        if (full) {
            // Runs are appended, so the first match is the oldest. The baseline is passed over
            // however old it is, because later runs are compared with it by choice of the user's
            // mark. If every run were a baseline, nothing would be removed.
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
        // Returns a copy, which stays valid after with_data has ended and the stored list changes.
        return *found;
    });
}

std::vector<AnalysisRun> list_analysis_runs(const AnalysisStore& store) {
    return store.with_data([](const AnalysisData& data) { return data.runs; });
}

Result<> set_baseline_run(AnalysisStore& store, std::string_view id) {
    return store.with_data([&](AnalysisData& data) -> Result<> {
        // Checked before any flag changes; otherwise an unknown id would clear the present
        // baseline and set no other.
        if (!has_analysis_run(data, id))
            return fail(AppError::not_found("analysis run"));
        for (auto& run : data.runs)
            run.is_baseline = run.id == id;
        return save_analysis_store(store.path(), data);
    });
}

// Deleting the baseline leaves no run marked, as no successor is chosen. Optimization records that
// name the run as their before or after run are not changed. The file is written even when no run
// matched.
Result<> delete_analysis_run(AnalysisStore& store, std::string_view id) {
    return store.with_data([&](AnalysisData& data) -> Result<> {
        // An unknown id is no error: the page may delete a run another window already removed.
        std::erase_if(data.runs, [&](const AnalysisRun& r) { return r.id == id; });
        return save_analysis_store(store.path(), data);
    });
}

// Takes the data, not the store, so it can be called from inside a with_data callback without
// entering the store again.
bool has_analysis_run(const AnalysisData& data, std::string_view id) {
    return std::ranges::any_of(data.runs, [&](const AnalysisRun& r) { return r.id == id; });
}

}  // namespace veltra::analysis
