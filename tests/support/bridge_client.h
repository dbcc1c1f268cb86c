#pragma once

// Driving the real executable from a test: start it with its own environment, wait for the
// one-time address it prints, and talk to it over the headless bridge as the page does.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

namespace veltra::test {

using namespace std::chrono_literals;

// The parts of "http://127.0.0.1:{port}{target}".
struct BridgeAddress {
    std::uint16_t port = 0;
    std::string target;  // "/?token=...&window=main"

    std::string host() const;    // "127.0.0.1:{port}"
    std::string origin() const;  // "http://127.0.0.1:{port}"
};

std::optional<BridgeAddress> parse_bridge_address(std::string_view address);

struct HttpReply {
    unsigned status = 0;                         // 0: no answer at all
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    std::optional<std::string> host;  // the bridge's own unless given; "" sends none
    std::string cookie;
    std::string origin;
};

// One request on a fresh connection.
HttpReply http_request(std::uint16_t port, const HttpRequest& request);

// Exchanges a one-time address for its session cookie: the "name=value" to send back, or
// nothing when the server did not answer 303 with a cookie.
std::optional<std::string> exchange_token(const BridgeAddress& address);

// One window's WebSocket. Replies are matched to calls by id; events that arrive meanwhile
// are kept for `next_event`. Every read gives up after its time-out.
class BridgeClient {
  public:
    ~BridgeClient();
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    // Exchanges the address's token and opens the socket with the right Host and Origin.
    static std::unique_ptr<BridgeClient> connect(std::string_view address);

    // The reply message ({id, ok} or {id, err}), or nothing when the socket closed or stayed
    // silent.
    std::optional<json::Json> call(std::string_view cmd, const json::Json& args = json::Json::object(),
                                   std::chrono::milliseconds timeout = 30s);
    // The `ok` member of the reply; fails the current test on an error reply or none.
    json::Json call_ok(std::string_view cmd, const json::Json& args = json::Json::object(),
                       std::chrono::milliseconds timeout = 30s);
    // The next {event, payload} message.
    std::optional<json::Json> next_event(std::chrono::milliseconds timeout = 5s);

  private:
    BridgeClient();
    std::optional<json::Json> read_message(std::chrono::milliseconds timeout);

    struct Socket;
    std::unique_ptr<Socket> m_socket;
    std::deque<json::Json> m_events;
    std::int64_t m_next_id = 1;
};

// The real executable as a child process. Its standard output is read all along (so the
// child never blocks on a full pipe); standard error goes where the test's goes.
class VeltraProcess {
  public:
    // `env` entries replace the test's own variables; a null value removes one. `args` follow
    // the program's name (a wrapper such as prlimit takes the executable among them).
    VeltraProcess(std::filesystem::path exe, std::map<std::string, std::optional<std::string>> env,
                  std::vector<std::string> args = {});
    // Kills the child (SIGKILL) if it still runs.
    ~VeltraProcess();
    VeltraProcess(const VeltraProcess&) = delete;
    VeltraProcess& operator=(const VeltraProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The one-time address of "Veltra is running. Open {address}", once printed; `skip`
    // passes over that many earlier ones (a restart prints its own).
    std::optional<std::string> wait_for_address(std::chrono::milliseconds timeout = 60s,
                                                std::size_t skip = 0);
    // The wait status once the child ended, or nothing while it still runs after `timeout`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 30s);
    void signal(int signal_number) const;
    // Everything the child printed so far.
    std::string output() const;

  private:
    void read_output(int fd);

    pid_t m_pid = -1;
    std::optional<int> m_status;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_output;
    bool m_output_closed = false;
    std::atomic<bool> m_stop_reading{false};
    std::thread m_reader;
};

}  // namespace veltra::test
