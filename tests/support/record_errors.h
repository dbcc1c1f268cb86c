#pragma once

// A table of one-value changes to a record's text and the error (or "ok") each must give.

#include <optional>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "base/json.h"

namespace veltra::test {

struct RecordErrorCase {
    const char* name;
    std::string pointer;
    std::optional<json::Json> value;  // nullopt removes the key
    std::string error;
};

template <class Read>
void expect_record_errors(const std::string& text, std::span<const RecordErrorCase> cases, Read read) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::Json doc = *json::parse_strict(text);
        const json::Json::json_pointer pointer(c.pointer);
        if (c.value)
            doc[pointer] = *c.value;
        else
            doc[pointer.parent_pointer()].erase(pointer.back());
        const auto outcome = read(doc);
        EXPECT_EQ(outcome ? std::string("ok") : outcome.error().detail(), c.error);
    }
}

}  // namespace veltra::test
