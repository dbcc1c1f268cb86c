/*
 * Drives the monitoring state from a single thread: ticks go in through publish_tick, and the
 * latest snapshot, the sample history and the process list are read back through separate
 * functions. Helpers build minimal values, with samples told apart by their time and process lists
 * by one pid. The ring behind the history is also tested alone, and the sampling interval is
 * worked out from the refresh interval and the fast refresh deadline. Tests share no state.
 */
#include "monitoring/monitor_state.h"

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace veltra::monitoring {
namespace {

using namespace std::chrono_literals;

HistorySample sample_at(std::int64_t t) {
    HistorySample s;
    s.t = t;
    return s;
}

std::vector<std::int64_t> times_of(const std::vector<HistorySample>& samples) {
    std::vector<std::int64_t> out;
    for (const auto& s : samples)
        out.push_back(s.t);
    return out;
}

// The list is const behind a shared pointer, so holding the pointer keeps that list alive after a
// later tick replaces it in the state.
SharedProcessList list_of(std::uint32_t pid) {
    ProcessInfo p;
    p.pid = pid;
    return std::make_shared<const ProcessList>(ProcessList{p});
}

TEST(MonitorState, BeforeTheFirstTickThereIsNothingButAnEmptyList) {
    MonitorState state(1000);
    EXPECT_FALSE(latest_snapshot(state).has_value());
    EXPECT_TRUE(history_since(state, 0).empty());
    const auto list = shared_process_list(state);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->empty());
}

TEST(MonitorState, ClampsTheIntervalItIsGiven) {
    for (auto [given, kept] :
         {std::pair<std::uint64_t, std::uint64_t>{0, 500}, {499, 500}, {2000, 2000}, {10001, 10000}}) {
        MonitorState state(given);
        EXPECT_EQ(state.refresh_interval_ms.load(), kept) << given;
        // The setter gets the raw value again, so it has to clamp by itself: storing 499 as it
        // stands would make the next check read 499 instead of 500.
        set_refresh_interval(state, given);
        EXPECT_EQ(state.refresh_interval_ms.load(), kept) << given;
    }
}

TEST(MonitorState, PublishedTickIsReadBackAndTheOldListStaysIntactForItsHolder) {
    MonitorState state(1000);
    Snapshot first;
    first.timestamp = 10;
    first.cpu.brand = "one";
    publish_tick(state, first, sample_at(10), list_of(1));
    // Taken before the second tick. If publishing refilled the current list in place, this pointer
    // would show pid 2 below instead of 1.
    const auto held = shared_process_list(state);

    Snapshot second;
    second.timestamp = 20;
    publish_tick(state, second, sample_at(20), list_of(2));

    EXPECT_EQ(latest_snapshot(state), second);
    EXPECT_EQ(times_of(history_since(state, 0)), (std::vector<std::int64_t>{10, 20}));
    ASSERT_EQ(held->size(), 1u);
    EXPECT_EQ(held->front().pid, 1u);
    EXPECT_EQ(shared_process_list(state)->front().pid, 2u);
}

TEST(MonitorState, HistoryKeepsTheNewest3600InOrderAcrossTheWrap) {
    MonitorState state(1000);
    // One tick more than the ring holds: t = 1 is dropped and 2 to 3601 remain, which is 3600
    // samples.
    for (std::int64_t t = 1; t <= 3601; ++t)
        publish_tick(state, Snapshot{}, sample_at(t), list_of(0));
    // The lowest possible cutoff leaves out no sample, whatever its time.
    const auto all = history_since(state, std::numeric_limits<std::int64_t>::min());
    ASSERT_EQ(all.size(), kHistoryCapacity);
    EXPECT_EQ(all.front().t, 2);
    EXPECT_EQ(all.back().t, 3601);
    for (std::size_t i = 1; i < all.size(); ++i)
        ASSERT_LT(all[i - 1].t, all[i].t) << i;

    // The cutoff is inclusive, and the result spans both halves of the wrapped ring.
    EXPECT_EQ(times_of(history_since(state, 3599)), (std::vector<std::int64_t>{3599, 3600, 3601}));
    EXPECT_TRUE(history_since(state, 3602).empty());
}

TEST(HistoryRing, HalvesCoverTheSamplesOldestFirst) {
    HistoryRing ring(3);
    // Five pushes into three places overwrite 1 and 2. Reading the first half and then the second
    // must give 3, 4, 5 wherever the wrap falls.
    for (std::int64_t t : {1, 2, 3, 4, 5})
        ring.push(sample_at(t));
    std::vector<std::int64_t> seen;
    for (auto half : {ring.first_half(), ring.second_half()})
        for (const auto& s : half)
            seen.push_back(s.t);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{3, 4, 5}));
    EXPECT_EQ(ring.size(), 3u);
}

// A clock wall time that went backwards still leaves every sample after the cutoff in.
TEST(MonitorState, HistorySinceLooksAtEverySampleNotJustTheTail) {
    MonitorState state(1000);
    for (std::int64_t t : {100, 50, 200, 10})
        publish_tick(state, Snapshot{}, sample_at(t), list_of(0));
    // 100 and 200 come back in the order they were published. A scan from the newest end that
    // stopped at the first older sample would stop at 10 and find nothing.
    EXPECT_EQ(times_of(history_since(state, 60)), (std::vector<std::int64_t>{100, 200}));
}

// The hour's reply is joined from each sample's text kept since it was published: the bytes of
// writing the samples' document, across the ring's wrap, with times out of order and cutoffs
// that keep all, some, one or none.
TEST(MonitorState, HistoryTextIsTheTextOfTheSamplesDocument) {
    const auto document_text = [](const MonitorState& state, std::int64_t cutoff) {
        return json::dump_compact(history_to_json(history_since(state, cutoff)));
    };
    MonitorState state(1000);
    EXPECT_EQ(history_text_since(state, 0), "[]");

    // The forms mix values whose text is easy to get wrong: negative zero, infinity, NaN, very
    // large and very small exponents, and fields left unset.
    const HistorySample forms[] = {
        {.cpu = 1.0000637f, .cpu_max_core = 33.333332f, .mem = -0.0f, .commit = 0.1f, .disk_read = 1e300},
        {.cpu = std::numeric_limits<float>::infinity(),
         .gpu = 3.0f,
         .disk_busy = 1e-7f,
         .net_rx = 1536.5,
         .page_reads = 0.25,
         .cpu_temp = 45.5f,
         .gpu_temp = std::numeric_limits<float>::quiet_NaN()},
        {.cpu = 16777216.0f, .mem = 61.3f, .disk_write = 4096, .net_tx = -1e-300},
    };
    // One more than the ring holds, so the oldest is dropped and the ring has wrapped.
    for (std::int64_t i = 0; i <= static_cast<std::int64_t>(kHistoryCapacity); ++i) {
        HistorySample sample = forms[i % 3];
        // Every fifth sample's clock stepped back.
        sample.t = i % 5 == 4 ? i - 100 : i;
        publish_tick(state, Snapshot{}, sample, list_of(0));
    }
    // The last sample has i = 3600 and keeps that time, since 3600 % 5 is 0. So the cutoffs keep
    // all samples, some, exactly one, and none.
    for (const std::int64_t cutoff : {std::numeric_limits<std::int64_t>::min(), std::int64_t{1800},
                                      std::int64_t{3600}, std::int64_t{3601}}) {
        EXPECT_EQ(history_text_since(state, cutoff), document_text(state, cutoff)) << cutoff;
    }
    EXPECT_EQ(history_text_since(state, 3601), "[]");
}

TEST(MonitorState, SampleIntervalIsAtMostASecondWhileTheFastRefreshDeadlineIsAhead) {
    // Read once and used both for the deadlines and for the query, so the 0ms case is exact
    // equality: a deadline that equals now is no longer ahead.
    const auto now = std::chrono::steady_clock::now();
    struct Case {
        std::uint64_t interval_ms;
        std::optional<std::chrono::milliseconds> deadline_from_now;
        std::chrono::milliseconds expected;
    };
    // The deadline only ever shortens the interval: 2000 becomes 1000, while 500 stays 500. Even 1
    // ms left is enough to bring 10000 down to 1000.
    const Case cases[] = {
        {2000, std::nullopt, 2000ms}, {2000, 10s, 1000ms}, {2000, 0ms, 2000ms},
        {2000, -5s, 2000ms},          {500, 10s, 500ms},   {10000, 1ms, 1000ms},
    };
    for (const auto& c : cases) {
        MonitorState state(c.interval_ms);
        if (c.deadline_from_now)
            set_fast_refresh_deadline(state, now + *c.deadline_from_now);
        EXPECT_EQ(sample_interval(state, now), c.expected) << c.interval_ms;
    }
}

}  // namespace
}  // namespace veltra::monitoring
