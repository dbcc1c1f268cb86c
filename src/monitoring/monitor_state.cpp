/*
 * Keeps the monitor's shared state and hands out copies or shared references of it. The monitor
 * thread passes a finished tick to publish_tick, which stores sample, process list and snapshot
 * under separate locks; the readers take one lock, copy and leave. History sits in a ring whose
 * contents are read as two spans, with a ready-made text beside each sample. The refresh interval
 * is atomic and needs no lock.
 */
#include "monitoring/monitor_state.h"

#include <utility>

#include "persistence/settings.h"

namespace veltra::monitoring {

HistoryRing::HistoryRing(std::size_t capacity) : m_slots(capacity), m_texts(capacity) {}

// With capacity 3, a fourth push overwrites slot 0 and moves the head to 1, so the order becomes
// slots 1, 2, 0.
void HistoryRing::push(const HistorySample& sample) {
    // A ring of capacity 0 ignores samples; the modulo below would otherwise divide by zero.
    if (m_slots.empty())
        return;
    std::size_t slot = 0;
    if (m_size == m_slots.size()) {
        slot = m_head;
        m_head = (m_head + 1) % m_slots.size();
    } else {
        slot = (m_head + m_size) % m_slots.size();
        ++m_size;
    }
    m_slots[slot] = sample;
    // The text is appended, so the overwritten sample's text must go first.
    m_texts[slot].clear();
    append_history_sample_text(m_texts[slot], sample);
}

// Runs from the oldest sample to the end of the storage at most: size 3 and head 1 in 3 slots give
// 2 here and 1 in the second half. The spans point into the ring, so history readers keep the lock
// while using them.
std::span<const HistorySample> HistoryRing::first_half() const {
    const std::size_t n = std::min(m_size, m_slots.size() - m_head);
    return std::span<const HistorySample>(m_slots).subspan(m_head, n);
}

std::span<const HistorySample> HistoryRing::second_half() const {
    const std::size_t n = m_size - first_half().size();
    return std::span<const HistorySample>(m_slots).first(n);
}

// Takes its length from the sample half, so text i belongs to sample i.
std::span<const std::string> HistoryRing::first_half_texts() const {
    return std::span<const std::string>(m_texts).subspan(m_head, first_half().size());
}

std::span<const std::string> HistoryRing::second_half_texts() const {
    return std::span<const std::string>(m_texts).first(second_half().size());
}

// The process list starts empty but not null, so a reader before the first tick can use it
// unchecked.
MonitorState::MonitorState(std::uint64_t refresh_interval_ms)
    : refresh_interval_ms(persistence::clamp_tick_interval(refresh_interval_ms)),
      m_process_list(std::make_shared<const ProcessList>()) {}

std::optional<Snapshot> latest_snapshot(const MonitorState& state) {
    std::shared_lock lock(state.m_snapshot_mutex);
    // The returned copy is built before the lock is released.
    return state.m_snapshot;
}

std::vector<HistorySample> history_since(const MonitorState& state, std::int64_t cutoff_ms) {
    std::vector<HistorySample> out;
    std::lock_guard lock(state.m_history_mutex);
    const auto first = state.m_history.first_half();
    const auto second = state.m_history.second_half();
    // Counted first, so the copy allocates once.
    std::size_t count = 0;
    // Tests all samples instead of stopping at the first match, so the result does not depend on
    // rising timestamps.
    for (auto half : {first, second})
        for (const auto& sample : half)
            count += sample.t >= cutoff_ms;
    out.reserve(count);
    for (auto half : {first, second})
        for (const auto& sample : half)
            if (sample.t >= cutoff_ms)
                out.push_back(sample);
    return out;
}

std::string history_text_since(const MonitorState& state, std::int64_t cutoff_ms) {
    std::string out;
    std::lock_guard lock(state.m_history_mutex);
    const std::pair<std::span<const HistorySample>, std::span<const std::string>> halves[] = {
        {state.m_history.first_half(), state.m_history.first_half_texts()},
        {state.m_history.second_half(), state.m_history.second_half_texts()},
    };
    // Measured first, so the text is allocated once.
    std::size_t bytes = 2;
    // One extra byte per text covers its comma: two texts of 10 bytes reserve 24 and use 23.
    for (const auto& [samples, texts] : halves)
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (samples[i].t >= cutoff_ms)
                bytes += texts[i].size() + 1;
    out.reserve(bytes);
    out += '[';
    for (const auto& [samples, texts] : halves)
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (samples[i].t >= cutoff_ms) {
                // Anything beyond the opening bracket means an element came before. With no match
                // the result is "[]".
                if (out.size() > 1)
                    out += ',';
                out += texts[i];
            }
    out += ']';
    return out;
}

// Copies just the pointer under the lock; the list stays alive as long as the caller holds it.
SharedProcessList shared_process_list(const MonitorState& state) {
    std::shared_lock lock(state.m_process_list_mutex);
    return state.m_process_list;
}

std::chrono::milliseconds sample_interval(const MonitorState& state, MonotonicTime now) {
    const std::chrono::milliseconds interval{state.refresh_interval_ms.load()};
    std::lock_guard lock(state.m_fast_refresh_mutex);
    // The minimum never slows the monitor: 5000 ms becomes 1000, 500 stays 500. A deadline equal
    // to `now` has passed; it is ignored, not cleared.
    if (state.m_fast_refresh_deadline && *state.m_fast_refresh_deadline > now)
        return std::min(interval, kFastRefreshInterval);
    return interval;
}

void set_refresh_interval(MonitorState& state, std::uint64_t refresh_interval_ms) {
    state.refresh_interval_ms.store(persistence::clamp_tick_interval(refresh_interval_ms));
}

void set_fast_refresh_deadline(MonitorState& state, MonotonicTime deadline) {
    std::lock_guard lock(state.m_fast_refresh_mutex);
    state.m_fast_refresh_deadline = deadline;
}

std::optional<MonotonicTime> fast_refresh_deadline(const MonitorState& state) {
    std::lock_guard lock(state.m_fast_refresh_mutex);
    return state.m_fast_refresh_deadline;
}

// Once a reader sees the new snapshot, its sample and process list are already in place. The
// reverse does not hold: a reader between the steps can find the new sample beside the old
// snapshot.
void publish_tick(MonitorState& state, Snapshot snapshot, const HistorySample& sample,
                  SharedProcessList processes) {
    {
        std::lock_guard lock(state.m_history_mutex);
        state.m_history.push(sample);
    }
    {
        std::unique_lock lock(state.m_process_list_mutex);
        state.m_process_list.swap(processes);
    }
    // The previous snapshot is freed after the lock is released.
    std::optional<Snapshot> previous(std::move(snapshot));
    {
        std::unique_lock lock(state.m_snapshot_mutex);
        state.m_snapshot.swap(previous);
    }
    // `processes` now holds the previous list, released here without the lock.
}

}  // namespace veltra::monitoring
