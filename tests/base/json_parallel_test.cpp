#include "base/json_parallel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::json {
namespace {

Result<std::string> read_name(const Json& element) {
    if (!element.is_object() || !element.contains("name") || !element["name"].is_string())
        return fail(AppError::data_format("no name"));
    return element["name"].get<std::string>();
}

// What reading the list on one thread gives: the names, or nothing when anything is refused.
std::optional<std::vector<std::string>> read_whole(std::string_view text) {
    std::vector<std::string> names;
    bool refused = false;
    auto parsed = parse_strict_elements(text, [&](std::size_t, Json&& element) {
        auto name = read_name(element);
        refused = refused || !name;
        if (name)
            names.push_back(*name);
    });
    if (!parsed || !*parsed || refused)
        return std::nullopt;
    return names;
}

// A list in the store layout, long enough to be read in parts: 6000 elements, each with a
// nested list of objects that `inner_indent` indents.
std::string long_list(const std::string& inner_indent, const std::string& between = "},\n  {") {
    std::string text = "[\n  {";
    for (int i = 0; i < 6000; ++i) {
        if (i > 0)
            text += between;
        text += "\n    \"name\": \"n" + std::to_string(i) + "\",\n    \"items\": [\n" + inner_indent +
                "{\"k\": 1}," + "\n" + inner_indent + "{\"k\": 2}\n    ]\n  ";
    }
    return text + "}\n]";
}

// Read in parts, a list gives what it gives read whole, or nothing (and is then read whole):
// never other records. Each case puts the cuts somewhere else.
TEST(ParallelReadTest, PartsGiveWhatTheWholeGivesOrNothing) {
    std::string damaged = long_list("      ");
    damaged.replace(damaged.find("\"name\": \"n5900\""), 15, "\"nome\": \"n5900\"");
    std::string duplicated = long_list("      ");
    duplicated.replace(duplicated.find("\"items\"", duplicated.find("\"n5800\"")), 7, "\"name\"");
    const struct {
        const char* name;
        std::string text;
        bool read_in_parts;
    } cases[] = {
        {"cut between elements", long_list("      "), true},
        // The separator inside each element, and none between them: every cut falls inside
        // an element, which the part before it cannot finish.
        {"cut inside elements", long_list("  ", "},\n{"), false},
        {"an element refused late in the list", damaged, false},
        {"a key given twice late in the list", duplicated, false},
        {"not cut at all", long_list("      ", "},{"), false},
        {"short", "[\n  {\"name\": \"a\"},\n  {\"name\": \"b\"}\n]", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto whole = read_whole(c.text);
        const auto parts = read_elements_in_parallel<std::string>(c.text, 4, read_name);
        EXPECT_EQ(parts.has_value(), c.read_in_parts);
        if (parts) {
            EXPECT_EQ(parts, whole);
        }
    }
    EXPECT_EQ(read_whole(long_list("  ", "},\n{"))->size(), 6000u) << "well-formed, only not cut";
}

}  // namespace
}  // namespace veltra::json
