// The edges of a /proc/{pid}/stat line that the fake /proc trees of the process tests do not
// reach.

#include "platform/linux/proc_stat.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace veltra::platform {
namespace {

// Fields 3 to 22, then what a case appends.
std::string line(std::string_view comm, std::string_view tail) {
    return "42 (" + std::string(comm) + ") S 7 42 40 0 -1 4194560 11 0 12 0 13 14 0 0 20 0 1 0 500" +
           std::string(tail);
}

TEST(ProcStatTest, EdgesOfTheLine) {
    struct Case {
        const char* name;
        std::string text;
        bool parsed;
        std::string comm = "";
        std::optional<std::uint64_t> vsize = std::nullopt;
        std::optional<std::uint64_t> rss_pages = std::nullopt;
    };
    const Case cases[] = {
        {"a full line", line("sleep", " 8192000 50 18446744073709551615 1 1\n"), true, "sleep", 8192000, 50},
        {"the name holds \") \" and spaces", line("a) (b c", " 1 2\n"), true, "a) (b c", 1, 2},
        {"an empty name", line("", " 1 2"), true, "", 1, 2},
        {"a negative resident size is 0", line("x", " 4096 -3\n"), true, "x", 4096, 0},
        {"a line that ends at the start time has no sizes", line("x", "\n"), true, "x"},
        {"a line that ends at the virtual size", line("x", " 4096"), true, "x", 4096},
        {"no closing parenthesis", "42 (x S 7 42 40 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 500 1 2", false},
        {"fields cut short", "42 (x) S 7 42 40", false},
        {"a state of two letters", "42 (x) SS 7 42 40 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 500 1 2", false},
        {"a session beyond 32 bits", "42 (x) S 7 42 4294967296 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 500 1 2",
         false},
    };
    // The reader parses every process into one reused ProcStat: nothing of the line before may
    // stay in it.
    ProcStat reused;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto stat = parse_proc_stat(c.text);
        ASSERT_EQ(stat.has_value(), c.parsed);
        ASSERT_EQ(parse_proc_stat(c.text, reused), c.parsed);
        if (!stat)
            continue;
        for (const ProcStat* parsed : {&*stat, static_cast<const ProcStat*>(&reused)}) {
            EXPECT_EQ(parsed->comm, c.comm);
            EXPECT_EQ(parsed->vsize, c.vsize);
            EXPECT_EQ(parsed->rss_pages, c.rss_pages);
        }
    }

    // The numbered fields of the full line.
    const auto stat = parse_proc_stat(cases[0].text);
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->state, 'S');
    EXPECT_EQ(stat->ppid, 7u);
    EXPECT_EQ(stat->session, 40u);
    EXPECT_EQ(stat->flags, 4194560u);
    EXPECT_EQ(stat->minflt, 11u);
    EXPECT_EQ(stat->majflt, 12u);
    EXPECT_EQ(stat->utime, 13u);
    EXPECT_EQ(stat->stime, 14u);
    EXPECT_EQ(stat->start_ticks, 500u);
}

}  // namespace
}  // namespace veltra::platform
