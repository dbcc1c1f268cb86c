#pragma once

// The monitor's performance-counter query: eight English counter paths added once to one
// query, primed with one collection, then read every collection. A counter that could not be
// added, a failed collection or a value the system marks invalid gives no value.

#include <windows.h>

#include <pdh.h>
#include <pdhmsg.h>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "monitoring/system_reader.h"

namespace veltra::platform::windows {

// PDH_FMT_DOUBLE | PDH_FMT_NOCAP100: percentages above 100 are kept.
inline constexpr DWORD kCounterFormat = PDH_FMT_DOUBLE | PDH_FMT_NOCAP100;

// One formatted value; none when the call failed, the status is worse than new data or the
// number is not finite.
std::optional<double> counter_value(PDH_STATUS status, const PDH_FMT_COUNTERVALUE& value);

// The array read of one counter: `call(size in bytes, in and out; item count, out; buffer)`
// first without a buffer to learn the size, then with a buffer of that size. Items with an
// invalid status or a value that is not finite are left out; an empty array is an empty list.
using CounterArrayCall = std::function<PDH_STATUS(DWORD*, DWORD*, PDH_FMT_COUNTERVALUE_ITEM_W*)>;
std::optional<std::vector<monitoring::InstanceValue>> read_counter_array(const CounterArrayCall& call);

class PdhCounterQuery {
  public:
    PdhCounterQuery() = default;
    ~PdhCounterQuery();
    PdhCounterQuery(const PdhCounterQuery&) = delete;
    PdhCounterQuery& operator=(const PdhCounterQuery&) = delete;

    // The first call opens the query and its counters and primes them: it gives no values.
    // Every value stays absent when the query cannot be opened.
    monitoring::CounterReadings collect();
    // Which counters were added, in the order of the paths; empty before the first collect.
    std::vector<bool> added() const;

  private:
    struct Counter {
        PDH_HCOUNTER handle = nullptr;
        bool added = false;
    };
    static constexpr std::size_t kCounterCount = 8;

    void open();
    std::optional<double> value(std::size_t index) const;
    std::optional<std::vector<monitoring::InstanceValue>> values(std::size_t index) const;

    bool m_opened = false;
    PDH_HQUERY m_query = nullptr;
    std::array<Counter, kCounterCount> m_counters{};
};

}  // namespace veltra::platform::windows
