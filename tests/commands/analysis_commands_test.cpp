// The commands over stored analysis runs through the dispatcher: list order and reply form,
// the comparison reply, and baseline and deletion with what they write; a cancel that comes
// while a run waits for the blocking pool.

#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "analysis/analysis_store.h"
#include "analysis/sample_runs.h"
#include "commands/analysis.h"
#include "commands/optimizer.h"
#include "services/services.h"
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

// The cancel is meant for a run that has arrived, even when its blocking task has not
// started yet because the pool is busy.
TEST_F(AnalysisCommandsTest, ACancelBeforeTheBlockingTaskStartsStopsTheRun) {
    build([](Dispatcher& d) -> Result<> {
        TRY(register_analysis_commands(d));
        return register_optimizer_commands(d);  // cancel_operation
    });
    // The fixture's blocking pool has two threads; both are held.
    constexpr int kBlockingThreads = 2;
    std::latch holding(kBlockingThreads);
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::vector<std::jthread> holders;
    for (int i = 0; i < kBlockingThreads; ++i)
        holders.emplace_back([&] {
            (void)dispatcher->pools().run_blocking([&]() -> Result<> {
                holding.count_down();
                released.wait();
                return {};
            });
        });
    holding.wait();

    // The handler copies the services after taking its cancel check and holds the copy until
    // its blocking task has run: that copy shows the run has arrived.
    const long before = services.use_count();
    auto running = std::async(std::launch::async, [&] {
        return call("analysis_run", {{"durationSecs", 5}, {"label", ""}, {"baseline", false}});
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (services.use_count() < before + 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool arrived = services.use_count() >= before + 2;
    if (arrived) {
        EXPECT_EQ(call_ok("cancel_operation", {{"operation", "analysis"}}), nullptr);
    }
    release.set_value();
    ASSERT_TRUE(arrived) << "analysis_run did not reach its handler";

    const auto reply = running.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, error_reply("cancelled", "Cancelled: analysis cancelled"));
    EXPECT_EQ(call_ok("analysis_list"), Json::array());
}

}  // namespace
}  // namespace veltra::commands
