#pragma once

// The one cancel of the process, shared by the clean-up, the storage analysis and the timed
// analysis. A cancel stops every operation running at that moment and none started after
// it: each operation notes the generation it starts under, and a cancel moves the
// generation on. (A single flag that each start clears would lose a cancel whenever another
// operation started meanwhile.)

#include <atomic>
#include <cstdint>

namespace veltra::sys {

// What an operation polls between entries.
class CancelCheck {
  public:
    // Never cancelled.
    CancelCheck() = default;

    bool cancelled() const {
        return m_generation != nullptr && m_generation->load(std::memory_order_acquire) != m_started;
    }
    bool operator()() const { return cancelled(); }

  private:
    friend class CancelToken;
    CancelCheck(const std::atomic<std::uint64_t>& generation, std::uint64_t started)
        : m_generation(&generation), m_started(started) {}

    const std::atomic<std::uint64_t>* m_generation = nullptr;
    std::uint64_t m_started = 0;
};

class CancelToken {
  public:
    CancelToken() = default;
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // Called when an operation starts; the check must not outlive the token.
    CancelCheck start() const { return {m_generation, m_generation.load(std::memory_order_acquire)}; }
    // Stops every operation started before this call.
    void cancel() { m_generation.fetch_add(1, std::memory_order_acq_rel); }

  private:
    std::atomic<std::uint64_t> m_generation{0};
};

}  // namespace veltra::sys
