#pragma once

// One HTTP GET, as the updater needs it: each build has its own client (libcurl on Linux,
// WinHTTP on Windows) behind this one call.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace veltra::sys {

struct HttpGet {
    std::string url;
    // The schemes allowed for the address and every redirect, comma-separated ("https").
    std::string protocols = "https";
    std::chrono::milliseconds connect_timeout{30000};
    // The whole transfer; zero: no limit (a transfer that stalls for 30 s still ends).
    std::chrono::milliseconds timeout{0};
    // Checked while the transfer runs; set, it ends the transfer.
    const std::atomic<bool>* cancelled = nullptr;
    // Each chunk of a successful (2xx) answer, with the length the server announced, if any.
    // The bodies of other answers are dropped: their status tells.
    std::function<void(std::string_view chunk, std::optional<std::uint64_t> content_length)> on_data;
};

// The answer's status. A cancelled transfer is the cancelled kind; every other failure
// (a scheme not allowed, no connection, a timeout, an answer cut short) is the other kind
// "network request failed: {}".
Result<long> http_get(const HttpGet& request);

}  // namespace veltra::sys
