/*
 * Answers the updater's settings section, built anew from update_server() on each call, and JSON
 * null for any other name.
 */
#include "shell/app_config.h"

#include "shell/update_server.h"

namespace veltra::shell {

json::Json plugin_config(std::string_view plugin) {
    if (plugin != "updater")
        return nullptr;
    const UpdateServer server = update_server();
    return {
        {"endpoints", server.endpoints},
        {"pubkey", server.pubkey},
        {"windows", {{"installMode", kUpdateInstallMode}}},
    };
}

}  // namespace veltra::shell
