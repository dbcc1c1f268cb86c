#pragma once

// Reading a long store list on several threads: the start of the program waits for its
// longest store, and a list cut at its element separators reads in parts.

#include <algorithm>
#include <cstddef>
#include <future>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/json.h"

namespace veltra::json {

// Below this a list is read on one thread: starting threads would cost more than they win.
inline constexpr std::size_t kParallelReadBytes = 256 * 1024;

// How many parts a long list is read in: up to `most`, no more than the processors.
inline std::size_t parallel_read_parts(std::size_t most) {
    return std::max<std::size_t>(1, std::min<std::size_t>(most, std::thread::hardware_concurrency()));
}

// The records of a top-level array's elements in file order, read in `parts` parts at
// once, `read(const Json&) -> Result<T>` turning each element into its record. Nothing when
// the text is short or cannot be cut, when a part declines anything, when `read` refuses an
// element or no thread can be had: the caller then reads the text whole, which says what is
// wrong just as before.
template <class T, class Read>
std::optional<std::vector<T>> read_elements_in_parallel(std::string_view text, std::size_t parts, Read read) {
    if (text.size() < kParallelReadBytes || parts < 2)
        return std::nullopt;
    const auto runs = element_runs(text, parts);
    if (!runs || runs->size() < 2)
        return std::nullopt;
    auto read_run = [&read](std::string_view run) -> std::optional<std::vector<T>> {
        std::vector<T> records;
        bool refused = false;
        const bool parsed = parse_strict_run(run, [&](Json&& element) {
            if (refused)
                return;
            auto record = read(element);
            if (record)
                records.push_back(std::move(*record));
            else
                refused = true;
        });
        if (!parsed || refused)
            return std::nullopt;
        return records;
    };
    std::vector<std::future<std::optional<std::vector<T>>>> others;
    try {
        for (std::size_t i = 1; i < runs->size(); ++i)
            others.push_back(std::async(std::launch::async, read_run, (*runs)[i]));
    } catch (const std::system_error&) {
        return std::nullopt;  // the futures started wait for their parts as they go
    }
    auto records = read_run(runs->front());
    for (auto& other : others) {
        auto part = other.get();
        if (!records || !part)
            records.reset();
        else
            records->insert(records->end(), std::make_move_iterator(part->begin()),
                            std::make_move_iterator(part->end()));
    }
    return records;
}

}  // namespace veltra::json
