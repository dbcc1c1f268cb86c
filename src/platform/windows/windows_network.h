#pragma once

// The Windows build's adapters through IP Helper, and the resolver cache flush through the
// system's ipconfig tool.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "network/os.h"

namespace veltra::platform::windows {

// GetAdaptersAddresses asks for a larger buffer while adapters come and go; after this many
// rounds the enumeration gives up rather than spin.
inline constexpr int kMaxAdapterListRounds = 8;

// Calls `call(buffer, size in bytes, in and out)` with a growing, 8-byte aligned buffer while it answers
// ERROR_BUFFER_OVERFLOW, at most kMaxAdapterListRounds times. Answers the final code; the
// buffer holds the list when it is NO_ERROR.
std::uint32_t call_with_growing_buffer(std::vector<std::uint64_t>& buffer,
                                       const std::function<std::uint32_t(void*, unsigned long*)>& call);

class WindowsNetwork final : public network::NetworkOs {
  public:
    Result<std::vector<network::AdapterInfo>> adapters() const override;
    Result<> flush_dns_cache() const override;
};

}  // namespace veltra::platform::windows
