#pragma once

// The one command dispatcher: recognises the program's 83 command names, runs the matching
// handler (at once for kind S, as a task on the async pool for kind A, or on the blocking pool
// for a kind-A handler that is all blocking work) and answers each invocation exactly once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/error.h"
#include "base/json.h"
#include "commands/arguments.h"
#include "commands/blocking_pool.h"
#include "shell/bridge.h"

namespace veltra::services {
struct Services;
}

namespace veltra::commands {

using services::Services;

// The area of the command surface a command belongs to; the table lists the areas in this
// order. It does not say where the handler lives (the clean-up commands are `Optimizer`, and
// their handlers are in maintenance.cpp).
enum class CommandGroup : std::uint8_t { System, Optimizer, Tweaks, Device, Processes, Gaming, Network };

enum class CommandKind : std::uint8_t {
    Sync,                 // S: run to completion on the thread that delivered the call
    Async,                // A: a task on the async pool, its system work on the blocking pool
    AsyncNoBlockingPool,  // A without blocking work (`mini_monitor_set`)
};

struct CommandSpec {
    std::string_view name;
    CommandGroup group;
    CommandKind kind;
    bool takes_services;
};

inline constexpr std::size_t kCommandCount = 83;
inline constexpr std::size_t kMinCommandLength = 7;
inline constexpr std::size_t kMaxCommandLength = 23;

// Every command in registration order.
std::span<const CommandSpec, kCommandCount> command_table();
// The row whose name equals `name` byte for byte, or nullptr.
const CommandSpec* find_command(std::string_view name);

// The services object, empty until setup publishes it at its end; it then stays.
class ServicesSlot {
  public:
    void publish(std::shared_ptr<Services> services);
    std::shared_ptr<Services> get() const;

  private:
    mutable std::mutex m_mutex;
    std::shared_ptr<Services> m_services;
};

// The services object, or the "state not managed" refusal naming `svc` and the command.
Refusable<std::shared_ptr<Services>> services_or_refusal(const ServicesSlot& slot, std::string_view command);

// A result written already as compact JSON text (json::compact_text), so that a long list is
// never built as a document; the transports send it as it stands.
struct WrittenJson {
    explicit WrittenJson(std::string compact_text) : text(std::move(compact_text)) {}
    std::string text;
};

// What a handler answers: its result, its error (the error reply), or a refusal (a string).
using CommandFailure = std::variant<AppError, Refusal>;
using CommandResult = std::variant<json::Json, WrittenJson>;
using CommandOutcome = std::expected<CommandResult, CommandFailure>;

shell::CommandReply to_reply(CommandOutcome outcome);

// The one-shot reply channel of a call, for handlers that answer later or from elsewhere.
// Dropped without an answer, it answers "background task failed: {}" itself.
class Responder {
  public:
    explicit Responder(shell::ReplyFn reply) : m_reply(std::move(reply)) {}
    Responder(Responder&& other) noexcept : m_reply(std::exchange(other.m_reply, nullptr)) {}
    Responder& operator=(Responder&& other) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // The first answer goes out; later ones are ignored.
    void answer(CommandOutcome outcome);
    bool pending() const { return static_cast<bool>(m_reply); }

  private:
    shell::ReplyFn m_reply;
};

// What a handler gets. Valid only while the handler runs: a handler that answers later
// copies out what it needs. The invocation's own `reply` has moved to the dispatcher.
class CommandContext {
  public:
    CommandContext(const CommandSpec& spec, const shell::Invocation& invocation,
                   std::shared_ptr<Services> services, shell::EventHub& events, TaskPools& pools)
        : m_spec(&spec),
          m_invocation(&invocation),
          m_services(std::move(services)),
          m_events(&events),
          m_pools(&pools) {}

    const CommandSpec& spec() const { return *m_spec; }
    std::string_view command() const { return m_spec->name; }
    const shell::Invocation& invocation() const { return *m_invocation; }
    const std::string& window() const { return m_invocation->window; }
    // Set for every command that takes the services object, null for the others.
    const std::shared_ptr<Services>& services() const { return m_services; }
    shell::EventHub& events() const { return *m_events; }
    TaskPools& pools() const { return *m_pools; }

    template <class F>
    auto run_blocking(F&& work) const {
        return m_pools->run_blocking(std::forward<F>(work));
    }
    template <class Reader>
    auto arg(std::string_view key, Reader&& read) const {
        return read_argument(*m_invocation, command(), key, std::forward<Reader>(read));
    }
    template <class Reader>
    auto optional_arg(std::string_view key, Reader&& read) const {
        return read_optional_argument(*m_invocation, command(), key, std::forward<Reader>(read));
    }

  private:
    const CommandSpec* m_spec;
    const shell::Invocation* m_invocation;
    std::shared_ptr<Services> m_services;
    shell::EventHub* m_events;
    TaskPools* m_pools;
};

// Answers with its return value (a handler may return a plain `Result<Json>`).
using Handler = std::function<CommandOutcome(CommandContext&)>;
// Answers through the responder, whenever and from wherever it likes.
using DeferredHandler = std::function<void(CommandContext&, Responder)>;

class Dispatcher final : public shell::CommandHandler {
  public:
    // `events` must outlive the dispatcher.
    explicit Dispatcher(shell::EventHub& events, std::size_t async_threads = TaskPools::kDefaultAsyncThreads,
                        std::size_t blocking_threads = TaskPools::kDefaultBlockingThreads);
    // Waits for the tasks still running.
    ~Dispatcher() override;

    // Registration happens before the first dispatch. An unknown name is NotFound, a second
    // handler for one name Conflict.
    Result<> register_handler(std::string_view name, Handler handler);
    Result<> register_deferred_handler(std::string_view name, DeferredHandler handler);
    // An asynchronous command whose whole body is blocking work: it runs on the blocking pool
    // itself and answers from there, with no async thread waiting for it (its run_blocking
    // calls run inline). A synchronous command is InvalidInput.
    Result<> register_blocking_handler(std::string_view name, Handler handler);

    bool dispatch_command(shell::Invocation& invocation) override;

    ServicesSlot& services() { return m_services; }
    TaskPools& pools() { return m_pools; }

  private:
    struct Entry {
        Handler handler;
        DeferredHandler deferred;
        bool on_blocking_pool = false;
    };
    Result<Entry*> entry_for_registration(std::string_view name);
    void run(const CommandSpec& spec, const shell::Invocation& invocation, Responder responder);

    shell::EventHub& m_events;
    ServicesSlot m_services;
    std::array<Entry, kCommandCount> m_entries;
    TaskPools m_pools;  // last, so it drains while the rest still exists
};

}  // namespace veltra::commands
