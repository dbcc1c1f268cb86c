#include "shell/app_config.h"

namespace veltra::shell {

json::Json plugin_config(std::string_view plugin) {
    if (plugin != "updater")
        return nullptr;
    json::Json endpoints = json::Json::array();
    for (auto endpoint : kUpdateEndpoints)
        endpoints.push_back(endpoint);
    return {
        {"endpoints", std::move(endpoints)},
        {"pubkey", kUpdatePublicKey},
        {"windows", {{"installMode", kUpdateInstallMode}}},
    };
}

}  // namespace veltra::shell
