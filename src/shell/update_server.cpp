#include "shell/update_server.h"

#include <cstdlib>

#include "shell/app_config.h"
#include "shell/headless_host.h"

namespace veltra::shell {

UpdateServer update_server(bool test_mode, const EnvironmentRead& environment) {
    UpdateServer server{.endpoints = {}, .pubkey = std::string(kUpdatePublicKey)};
    for (auto endpoint : kUpdateEndpoints)
        server.endpoints.emplace_back(endpoint);
    if (!test_mode)
        return server;
    if (auto endpoint = environment(kTestUpdateEndpointVariable); endpoint && !endpoint->empty()) {
        server.endpoints = {*endpoint};
        server.protocols = "http,https";
    }
    if (auto pubkey = environment(kTestUpdatePubkeyVariable); pubkey && !pubkey->empty())
        server.pubkey = *pubkey;
    return server;
}

UpdateServer update_server() {
    return update_server(test_mode_enabled(), [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (!value)
            return std::nullopt;
        return std::string(value);
    });
}

}  // namespace veltra::shell
