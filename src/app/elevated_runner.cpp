#include "app/elevated_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>

#include "base/ids.h"
#include "base/log.h"

extern char** environ;

namespace veltra::app {

namespace fs = std::filesystem;

namespace {

auto logger() {
    return log::get("veltra_lib::app::elevated");
}

// Replies are a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxReplyBytes = 65536;

class Fd {
  public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    void reset() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

  private:
    int m_fd;
};

// Unicode scalar values of valid UTF-8; none for invalid UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        if (b < 0x80) {
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            c = b & 0x07;
        } else {
            return std::nullopt;
        }
        if (extra > 0 && i + static_cast<std::size_t>(extra) >= text.size())
            return std::nullopt;
        for (int k = 1; k <= extra; ++k) {
            const auto n = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((n & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (n & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        out.push_back(c);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return out;
}

Result<> check_startup_name(std::string_view name) {
    auto chars = decode_utf8(name);
    if (chars && (chars->empty() || chars->size() > 255))
        return fail(AppError::invalid_input("startup entry name must be 1-255 characters"));
    if (!chars)
        return fail(AppError::invalid_input("startup entry name contains invalid characters"));
    for (char32_t c : *chars) {
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'\\')
            return fail(AppError::invalid_input("startup entry name contains invalid characters"));
    }
    return {};
}

Result<> check_description(std::string_view description) {
    auto chars = decode_utf8(description);
    if (chars && (chars->empty() || chars->size() > 64))
        return fail(AppError::invalid_input("restore point description must be 1-64 characters"));
    auto allowed = [](char32_t c) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') ||
               std::u32string_view(U" -_.:()").find(c) != std::u32string_view::npos;
    };
    if (!chars || !std::ranges::all_of(*chars, allowed))
        return fail(AppError::invalid_input("restore point description contains invalid characters"));
    return {};
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The UUID forms: 32 plain digits, the hyphenated groups, those in braces or after "urn:uuid:".
bool parses_as_uuid(std::string_view text) {
    if (text.size() == 32)
        return std::ranges::all_of(text, is_hex);
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    else if (text.starts_with("urn:uuid:"))
        text.remove_prefix(9);
    return text.size() == 36 && is_guid_text(text);
}

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// The helper's environment: ours with the overrides set.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string_view::npos && overrides.contains(std::string(entry.substr(0, eq))))
            continue;
        out.emplace_back(entry);
    }
    for (const auto& [key, value] : overrides)
        out.push_back(key + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

struct Spawned {
    pid_t pid;
    Fd launcher_end;
};

// Starts the helper with its argument vector (no shell) and the launcher's mark on kElevationFd.
Result<Spawned> spawn_helper(const fs::path& exe, std::vector<std::string> args,
                             const std::map<std::string, std::string>& overrides) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return fail(AppError::os(fmt::format("{}: {}", kNotStartedText, errno_text(errno))));
    Fd launcher_end(pair[0]);
    Fd child_end(pair[1]);
    // dup2 onto the same number would keep close-on-exec set, so keep the source clear of it.
    if (child_end.get() == kElevationFd) {
        child_end = Fd(::fcntl(kElevationFd, F_DUPFD_CLOEXEC, kElevationFd + 1));
        if (child_end.get() < 0)
            return fail(AppError::os(fmt::format("{}: {}", kNotStartedText, errno_text(errno))));
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, child_end.get(), kElevationFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Whatever this process blocks or ignores is not the helper's business.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    auto env = child_environment(overrides);
    auto argv = pointers(args);
    auto envp = pointers(env);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return fail(AppError::os(fmt::format("{}: {}", kNotStartedText, errno_text(rc))));
    return Spawned{pid, std::move(launcher_end)};
}

// Waits up to `timeout` for the helper to end and reaps it: its exit status (-1 when it cannot
// be told), or none while it is still running.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        if (done < 0 && errno != EINTR)
            return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        if (pidfd.get() >= 0) {
            pollfd p{pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
        } else {
            // Kernels without pidfd: look again shortly.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

// A helper left running after a time-out is still reaped when it ends.
void reap_later(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// The reply, read only as a regular file that is no link, and then removed.
std::optional<ElevatedResult> take_reply(const fs::path& folder, const std::string& name) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return std::nullopt;
    std::optional<std::string> text;
    {
        Fd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::size_t>(st.st_size) <= kMaxReplyBytes) {
            std::string bytes(kMaxReplyBytes + 1, '\0');
            std::size_t got = 0;
            while (got < bytes.size()) {
                const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            if (got <= kMaxReplyBytes) {
                bytes.resize(got);
                text = std::move(bytes);
            }
        }
    }
    ::unlinkat(dir.get(), name.c_str(), 0);
    if (!text)
        return std::nullopt;
    auto parsed = json::parse_strict(*text);
    if (!parsed)
        return std::nullopt;
    auto result = json::read_elevated_result(*parsed);
    if (!result)
        return std::nullopt;
    return std::move(*result);
}

}  // namespace

// --- checks -------------------------------------------------------------------------------

Result<> check_dns_server_list(const std::vector<std::string>& list, AddressFamily family) {
    if (list.size() > 3)
        return fail(AppError::invalid_input("at most 3 DNS servers per address family"));
    for (const auto& text : list) {
        boost::system::error_code ec;
        if (family == AddressFamily::IPv4) {
            boost::asio::ip::make_address_v4(text, ec);
        } else {
            auto v6 = boost::asio::ip::make_address_v6(text, ec);
            // "fe80::1%2" names a zone as well as an address.
            if (!ec && v6.scope_id() != 0)
                ec = boost::asio::error::invalid_argument;
        }
        if (ec || text.find('\0') != std::string::npos)
            return fail(AppError::invalid_input("invalid DNS server address"));
    }
    return {};
}

Result<> validate_elevated_action(const ElevatedAction& action) {
    return std::visit(
        [](const auto& a) -> Result<> {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, CreateRestorePointAction>) {
                return check_description(a.description);
            } else if constexpr (std::is_same_v<T, SetDnsAction>) {
                if (!is_guid_text(a.adapter))
                    return fail(AppError::invalid_input("invalid network adapter id"));
                TRY(check_dns_server_list(a.ipv4, AddressFamily::IPv4));
                return check_dns_server_list(a.ipv6, AddressFamily::IPv6);
            } else {
                return check_startup_name(a.name);
            }
        },
        action);
}

Result<> check_result_path(const fs::path& path) {
    const auto refuse = [] { return fail(AppError::invalid_input("invalid result path")); };
    if (!path.is_absolute() || !path.has_filename())
        return refuse();
    const std::string name = path.filename().string();
    if (!name.ends_with(".json") || !decode_utf8(name))
        return refuse();
    if (!parses_as_uuid(std::string_view(name).substr(0, name.size() - 5)))
        return refuse();
    if (path.parent_path().filename() != kExchangeFolderName)
        return refuse();
    return {};
}

bool helper_outcome_unknown(const AppError& error) {
    return error.kind() == ErrorKind::Os &&
           (error.detail() == kTimedOutText || error.detail() == kNoResultText);
}

bool started_by_elevation_launcher() {
    struct stat st {};
    if (::fstat(kElevationFd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(kElevationFd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    // The pair was made by the process that started us, not handed over from elsewhere.
    const pid_t parent = ::getppid();
    return peer.pid > 0 && peer.pid == parent && peer.uid == ::geteuid();
}

// --- client -------------------------------------------------------------------------------

ElevatedRunner::ElevatedRunner(fs::path exchange_folder, ElevatedRunnerOptions options)
    : m_folder(std::move(exchange_folder)), m_options(std::move(options)) {}

Result<std::string> ElevatedRunner::run_elevated_action(const ElevatedAction& action) const {
    TRY(validate_elevated_action(action));
    std::error_code ec;
    fs::create_directories(m_folder, ec);
    if (ec)
        return fail(AppError::io(ec, m_folder.string()));
    const std::string name = new_uuid_v4() + ".json";
    const fs::path reply = m_folder / name;
    TRY(check_result_path(reply));

    fs::path exe = m_options.executable;
    if (exe.empty()) {
        exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return fail(AppError::io(ec, "/proc/self/exe"));
    }
    const std::string encoded = base64url_encode(json::dump_compact(json::to_json(action)));

    if (m_options.decline)
        return fail(AppError::cancelled(std::string(kDeclinedText)));

    // Whatever is at the reply path after the helper ended must be the helper's.
    struct stat st {};
    if (::lstat(reply.c_str(), &st) == 0)
        return fail(AppError::io(std::make_error_code(std::errc::file_exists), reply.string()));

    auto spawned = TRY(spawn_helper(
        exe,
        {exe.string(), std::string(kElevatedSwitch), encoded, std::string(kResultSwitch), reply.string()},
        m_options.environment));
    const auto exit_code = wait_for_exit(spawned.pid, m_options.timeout);
    if (!exit_code) {
        reap_later(spawned.pid);
        logger()->warn("elevated helper {} timed out", spawned.pid);
        return fail(AppError::os(std::string(kTimedOutText)));
    }
    spawned.launcher_end.reset();
    // The answer is the reply alone; the code only helps whoever reads the log.
    logger()->info("elevated helper ended with exit code {}", *exit_code);

    auto result = take_reply(m_folder, name);
    if (!result)
        return fail(AppError::os(std::string(kNoResultText)));
    if (!result->ok)
        return fail(AppError::os(std::move(result->message)));
    return std::move(result->message);
}

}  // namespace veltra::app

namespace veltra::json {

using app::ElevatedActionType;

Json to_json(const app::ElevatedAction& action) {
    Json out = Json::object();
    out["action"] = enum_json(static_cast<ElevatedActionType>(action.index()));
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, app::CreateRestorePointAction>) {
                out["description"] = a.description;
            } else if constexpr (std::is_same_v<T, app::SetDnsAction>) {
                out["adapter"] = a.adapter;
                out["ipv4"] = a.ipv4;
                out["ipv6"] = a.ipv6;
            } else {
                out["view"] = enum_json(a.view);
                out["name"] = a.name;
            }
        },
        action);
    return out;
}

Result<app::ElevatedAction> read_elevated_action(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "ElevatedAction"));
    auto strings = [](const Json& v) { return read_array(v, read_string); };
    switch (TRY(r.required("action", read_enum<ElevatedActionType>))) {
        case ElevatedActionType::CreateRestorePoint:
            return app::CreateRestorePointAction{TRY(r.required("description", read_string))};
        case ElevatedActionType::DisableMachineRun:
            return app::DisableMachineRunAction{TRY(r.required("view", read_enum<sys::RegView>)),
                                                TRY(r.required("name", read_string))};
        case ElevatedActionType::RestoreMachineRun:
            return app::RestoreMachineRunAction{TRY(r.required("view", read_enum<sys::RegView>)),
                                                TRY(r.required("name", read_string))};
        case ElevatedActionType::SetDns: {
            app::SetDnsAction a;
            a.adapter = TRY(r.required("adapter", read_string));
            a.ipv4 = TRY(r.required("ipv4", strings));
            a.ipv6 = TRY(r.required("ipv6", strings));
            return a;
        }
    }
    return fail(AppError::data_format("unknown elevated action"));
}

Json to_json(const app::ElevatedResult& result) {
    Json out = Json::object();
    out["ok"] = result.ok;
    out["message"] = result.message;
    return out;
}

Result<app::ElevatedResult> read_elevated_result(const Json& value) {
    auto r = TRY(ObjectReader::open(value, "ElevatedResult"));
    app::ElevatedResult result;
    result.ok = TRY(r.required("ok", read_bool));
    result.message = TRY(r.required("message", read_string));
    return result;
}

}  // namespace veltra::json
