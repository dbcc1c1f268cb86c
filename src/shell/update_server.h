#pragma once

// Where the updater asks and which key it trusts. Always the built-in ones, except in test
// mode, where a test may name its own loopback server and key without a rebuild.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::shell {

inline constexpr const char* kTestUpdateEndpointVariable = "VELTRA_TEST_UPDATE_ENDPOINT";
inline constexpr const char* kTestUpdatePubkeyVariable = "VELTRA_TEST_UPDATE_PUBKEY";

struct UpdateServer {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the public key file
    std::string protocols = "https";
};

using EnvironmentRead = std::function<std::optional<std::string>(std::string_view name)>;

// Outside test mode the environment is not read at all. A test's endpoint may be plain HTTP.
UpdateServer update_server(bool test_mode, const EnvironmentRead& environment);
// This process: test mode and its environment.
UpdateServer update_server();

}  // namespace veltra::shell
