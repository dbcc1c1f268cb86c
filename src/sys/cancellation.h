#pragma once

// The one cancel of the process, shared by the clean-up, the storage analysis and the timed
// analysis. A cancel stops the operations of its kind (or of every kind) running at that
// moment and none started after it: each operation notes the generation of its kind it
// starts under, and a cancel moves that generation on. (A single flag that each start clears
// would lose a cancel whenever another operation started meanwhile.) Kinds are kept apart so
// that stopping a storage analysis does not end a measuring run that another screen started.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace veltra::sys {

enum class OperationKind : std::uint8_t { Cleanup, Storage, Analysis };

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
    CancelCheck start(OperationKind kind) const {
        const auto& generation = m_generations[static_cast<std::size_t>(kind)];
        return {generation, generation.load(std::memory_order_acquire)};
    }
    // Stops the operations of `kind`, or of every kind, started before this call.
    void cancel(std::optional<OperationKind> kind = std::nullopt) {
        for (std::size_t i = 0; i < m_generations.size(); ++i)
            if (!kind || static_cast<std::size_t>(*kind) == i)
                m_generations[i].fetch_add(1, std::memory_order_acq_rel);
    }

  private:
    std::array<std::atomic<std::uint64_t>, 3> m_generations{};
};

}  // namespace veltra::sys
