// The commands over stored analysis runs through the dispatcher: list order and reply form,
// the comparison reply, and baseline and deletion with what they write.

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/analysis_store.h"
#include "analysis/sample_runs.h"
#include "app/services.h"
#include "commands/analysis.h"
#include "support/command_fixture.h"

namespace veltra::commands {
namespace {

using json::Json;
using test::error_reply;
using test::sample_run;
using ::testing::ElementsAre;

std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item["id"].get<std::string>());
    return out;
}

std::vector<std::string> baselines(const Json& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        if (item["isBaseline"] == true)
            out.push_back(item["id"].get<std::string>());
    return out;
}

class AnalysisCommandsTest : public test::CommandFixture {
  protected:
    void SetUp() override { build(register_analysis_commands); }

    void store(const std::vector<std::string>& run_ids) {
        for (const auto& id : run_ids)
            ASSERT_TRUE(analysis::add_analysis_run(*services->analysis, sample_run(id)));
    }
    std::string file() const { return test::read_text(services->analysis->path()); }
};

TEST_F(AnalysisCommandsTest, ListsNewestFirstInTheStoredForm) {
    EXPECT_EQ(call_ok("analysis_list"), Json::array());
    store({"a", "b", "c"});

    const Json list = call_ok("analysis_list");
    EXPECT_THAT(ids(list), ElementsAre("c", "b", "a"));
    EXPECT_EQ(list[2], analysis::analysis_run_to_json(sample_run("a")));
    EXPECT_EQ(json::dump_compact(list[0]), analysis::write_analysis_run(sample_run("c")));
}

TEST_F(AnalysisCommandsTest, ComparesTwoStoredRuns) {
    store({"a", "b"});
    const Json comparison = call_ok("analysis_compare", {{"beforeId", "a"}, {"afterId", "b"}});
    EXPECT_THAT(test::keys_of(comparison), ElementsAre("before", "after", "rows", "note"));
    EXPECT_THAT(test::keys_of(comparison["rows"][0]),
                ElementsAre("metric", "unit", "before", "after", "delta", "improved"));
    EXPECT_EQ(comparison["before"]["id"], "a");
    EXPECT_EQ(comparison["after"]["id"], "b");

    for (const auto& [before, after] :
         std::vector<std::pair<std::string, std::string>>{{"x", "b"}, {"a", "x"}})
        EXPECT_EQ(call_err("analysis_compare", {{"beforeId", before}, {"afterId", after}}),
                  error_reply("not_found", "Not found: analysis run"));
}

TEST_F(AnalysisCommandsTest, BaselineOfAnUnknownRunIsRefusedAndItsDeleteStillRewritesTheStore) {
    store({"a", "b", "c"});
    const std::string stored = file();

    EXPECT_EQ(call_err("analysis_set_baseline", {{"id", "x"}}),
              error_reply("not_found", "Not found: analysis run"));
    EXPECT_EQ(file(), stored);

    // Gone from disk, the store comes back whole from the delete that removes nothing.
    std::filesystem::remove(services->analysis->path());
    EXPECT_EQ(call_ok("analysis_delete", {{"id", "x"}}), nullptr);
    EXPECT_EQ(file(), stored);

    EXPECT_EQ(call_ok("analysis_set_baseline", {{"id", "b"}}), nullptr);
    EXPECT_EQ(call_ok("analysis_set_baseline", {{"id", "a"}}), nullptr);
    EXPECT_THAT(baselines(call_ok("analysis_list")), ElementsAre("a"));
    EXPECT_EQ(call_ok("analysis_delete", {{"id", "c"}}), nullptr);

    // As read back by services loaded anew.
    build(register_analysis_commands);
    const Json list = call_ok("analysis_list");
    EXPECT_THAT(ids(list), ElementsAre("b", "a"));
    EXPECT_THAT(baselines(list), ElementsAre("a"));
}

}  // namespace
}  // namespace veltra::commands
