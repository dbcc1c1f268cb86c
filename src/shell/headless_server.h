#pragma once

// The headless transport of the bridge: a loopback HTTP server that serves the page and one
// WebSocket per window for calls and events. All of Boost.Beast stays in the .cpp.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "shell/bridge.h"

namespace veltra::shell {

// One file as the server sends it.
struct ServedAsset {
    std::string body;
    std::string content_type;
    // Further response headers, such as Content-Security-Policy on a page.
    std::vector<std::pair<std::string, std::string>> headers;
};

class AssetSource {
  public:
    virtual ~AssetSource() = default;
    // `path` is the request path without its query ("/", "/assets/app.js"). Nothing: the
    // server answers 404.
    virtual std::optional<ServedAsset> serve(std::string_view path) = 0;
};

class EmbeddedFiles;

// The page compiled into the program, with its policy on HTML.
class EmbeddedAssetSource : public AssetSource {
  public:
    explicit EmbeddedAssetSource(const EmbeddedFiles& files) : m_files(files) {}
    std::optional<ServedAsset> serve(std::string_view path) override;

  private:
    const EmbeddedFiles& m_files;
};

class ShellOperations;

struct HeadlessServerOptions {
    std::uint16_t port = 0;  // 0: a free port chosen by the system
    std::vector<std::string> windows{"main", "mini"};
    // The shell's own operations; none: every one is "not found". Outlives the server.
    ShellOperations* shell_operations = nullptr;
};

// Lifecycle: construct, `start()`, then `run()` on the main thread until `stop()`. Synchronous
// commands run inside `run()`, one at a time and in each window's order; a reply given from
// another thread is carried back to the loop.
//
// The exchange of a one-time address sets the cookie "veltra_{label}" to a session secret of
// that window. A window's socket is "/ipc": its label is the one whose cookie the request
// carries (the first in `windows` when it carries several), or "/ipc?window={label}" when
// that label's cookie is among them.
class HeadlessServer {
  public:
    static constexpr std::size_t kMaxHeaderBytes = 32 * 1024;  // cookies of other local sites count
    static constexpr std::size_t kMaxBodyBytes = 64 * 1024;    // no request of the page has a body
    static constexpr std::size_t kMaxMessageBytes = 1024 * 1024;

    HeadlessServer(CommandHandler& commands, EventHub& events, AssetSource& assets,
                   HeadlessServerOptions options = {});
    ~HeadlessServer();
    HeadlessServer(const HeadlessServer&) = delete;
    HeadlessServer& operator=(const HeadlessServer&) = delete;

    // Listens on 127.0.0.1 and answers the one-time address of the main window. Call before
    // `run()`.
    Result<std::string> start();
    // "http://127.0.0.1:{port}/?token={64 hex}&window={label}", good for one exchange. Any
    // thread, after `start()`.
    Result<std::string> new_address(std::string_view window);
    std::uint16_t port() const;

    // Runs the loop on the calling thread until `stop()`.
    void run();
    // Any thread.
    void stop();
    // Ends the loop as `stop()` does, once the messages sent to the windows so far are written
    // (or after a grace of `kFinishGrace`), so that the last reply still arrives. Any thread.
    void finish();
    static constexpr std::chrono::milliseconds kFinishGrace{2000};
    // Runs `fn` on the loop thread, after what is already queued. Any thread.
    void post(std::function<void()> fn);

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace veltra::shell
