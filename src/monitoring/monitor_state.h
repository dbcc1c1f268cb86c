#pragma once

// The monitor's shared state: the latest snapshot, the current process list and an hour of
// history, published by the monitor thread and read by the commands, analysis runs and game
// sessions. Each part has its own lock, held only to copy in or out; no two are ever held at
// once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "monitoring/process_list.h"
#include "monitoring/snapshot.h"

namespace veltra::monitoring {

using MonotonicTime = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kHistoryCapacity = 3600;
// The tick interval while an analysis run's fast-refresh deadline lies ahead.
inline constexpr std::chrono::milliseconds kFastRefreshInterval{1000};

// A fixed-size ring, oldest first; the samples' storage is allocated once. Beside each sample
// stands its compact text, written once when it is pushed, so that a reply of the whole hour
// does not write every number again; a text reuses its slot's room once the ring has gone round.
class HistoryRing {
  public:
    explicit HistoryRing(std::size_t capacity);

    // Drops the oldest sample first when full.
    void push(const HistorySample& sample);
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_slots.size(); }
    // The samples oldest first: all of the first half, then all of the second.
    std::span<const HistorySample> first_half() const;
    std::span<const HistorySample> second_half() const;
    // Their texts, in the same halves.
    std::span<const std::string> first_half_texts() const;
    std::span<const std::string> second_half_texts() const;

  private:
    std::vector<HistorySample> m_slots;
    std::vector<std::string> m_texts;
    // Index of the oldest sample.
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};

class MonitorState {
  public:
    // The interval is clamped to 500..10000 ms.
    explicit MonitorState(std::uint64_t refresh_interval_ms);

    MonitorState(const MonitorState&) = delete;
    MonitorState& operator=(const MonitorState&) = delete;

    // Milliseconds, always within 500..10000: every writer stores it through
    // set_refresh_interval or clamps it first.
    std::atomic<std::uint64_t> refresh_interval_ms;
    // Set by the shutdown clean-up; the monitor ends after its current tick.
    std::atomic<bool> stop{false};

  private:
    friend std::optional<Snapshot> latest_snapshot(const MonitorState& state);
    friend std::vector<HistorySample> history_since(const MonitorState& state, std::int64_t cutoff_ms);
    friend std::string history_text_since(const MonitorState& state, std::int64_t cutoff_ms);
    friend SharedProcessList shared_process_list(const MonitorState& state);
    friend std::chrono::milliseconds sample_interval(const MonitorState& state, MonotonicTime now);
    friend void set_fast_refresh_deadline(MonitorState& state, MonotonicTime deadline);
    friend std::optional<MonotonicTime> fast_refresh_deadline(const MonitorState& state);
    friend void publish_tick(MonitorState& state, Snapshot snapshot, const HistorySample& sample,
                             SharedProcessList processes);

    mutable std::shared_mutex m_snapshot_mutex;
    std::optional<Snapshot> m_snapshot;

    mutable std::shared_mutex m_process_list_mutex;
    SharedProcessList m_process_list;

    mutable std::mutex m_history_mutex;
    HistoryRing m_history{kHistoryCapacity};

    mutable std::mutex m_fast_refresh_mutex;
    std::optional<MonotonicTime> m_fast_refresh_deadline;
};

// A deep copy of the latest snapshot; none before the first tick.
std::optional<Snapshot> latest_snapshot(const MonitorState& state);

// Every sample whose `t` is at or after `cutoff_ms` (Unix ms), oldest first.
std::vector<HistorySample> history_since(const MonitorState& state, std::int64_t cutoff_ms);

// The same samples as compact JSON text (history_text of them), joined from their kept texts.
std::string history_text_since(const MonitorState& state, std::int64_t cutoff_ms);

// The current process list (empty before the first tick), shared: read it without a lock.
SharedProcessList shared_process_list(const MonitorState& state);

// The refresh interval; at most 1 s while the fast-refresh deadline lies after `now`.
std::chrono::milliseconds sample_interval(const MonitorState& state,
                                          MonotonicTime now = std::chrono::steady_clock::now());

// Stores the interval clamped to 500..10000 ms.
void set_refresh_interval(MonitorState& state, std::uint64_t refresh_interval_ms);

// Asks for ticks at least once a second until `deadline`; a later call replaces it.
void set_fast_refresh_deadline(MonitorState& state, MonotonicTime deadline);
std::optional<MonotonicTime> fast_refresh_deadline(const MonitorState& state);

// The monitor thread's publication of one tick, in the order readers rely on: the history
// sample, then the process list, then the snapshot.
void publish_tick(MonitorState& state, Snapshot snapshot, const HistorySample& sample,
                  SharedProcessList processes);

}  // namespace veltra::monitoring
