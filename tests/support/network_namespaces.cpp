/*
 * Builds a small routed network out of Linux network namespaces by running ip commands, and lets a
 * thread step into one of them. Creation clears leftovers, picks names unique to this process and
 * runs the steps in order, giving up at the first failure; the destructor deletes the namespaces.
 * Entering is separate and affects only the calling thread.
 */
#include "support/network_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

namespace veltra::test {

namespace {

// Returns the command's exit status, or -1 if it could not be started or was ended by a signal.
// Error output is merged in, so a failure message can quote it.
int shell(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    const int status = ::pclose(pipe);
    if (output)
        *output = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Namespaces of earlier runs that died before deleting theirs: their process is gone.
void remove_orphans() {
    std::error_code ec;
    // A missing directory sets the error code, and the loop then does not run at all.
    for (std::filesystem::directory_iterator it("/run/netns", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        unsigned pid = 0;
        char side = 0;
        // vt1234r0 parses as pid 1234 and side r; it is deleted only if /proc/1234 is gone, which
        // spares the namespaces of parallel runs.
        if (std::sscanf(name.c_str(), "vt%u%c", &pid, &side) == 2 &&
            (side == 'r' || side == 'c' || side == 'i') &&
            !std::filesystem::exists(fmt::format("/proc/{}", pid)))
            shell(fmt::format("ip netns del {}", name));
    }
}

}  // namespace

std::unique_ptr<RouterNamespaces> RouterNamespaces::create(std::string& why_not) {
    if (::geteuid() != 0) {
        why_not = "making network namespaces needs root";
        return nullptr;
    }
    remove_orphans();
    // Tells apart several sets made by one process: pid 1234 gets vt1234r0 first, then vt1234r1.
    static std::atomic<int> counter{0};
    const int n = counter++;
    const auto pid = static_cast<unsigned>(::getpid());
    // The object exists before the first step, so a failed step returns through its destructor,
    // which removes whatever was already made.
    std::unique_ptr<RouterNamespaces> pair(new RouterNamespaces(
        fmt::format("vt{}r{}", pid, n), fmt::format("vt{}c{}", pid, n), fmt::format("vt{}i{}", pid, n)));
    const std::string r = pair->m_router, c = pair->m_client, i = pair->m_internet;
    // Both link ends start in the current namespace and need unique names there; they become lan0
    // and eth0 once moved.
    const std::string lan = fmt::format("vt{}l{}", pid, n), peer = fmt::format("vt{}p{}", pid, n);
    // Order matters: namespaces come before the links moved into them, and the default route comes
    // last because its gateway must be reachable through an interface that is up.
    const std::vector<std::string> steps = {
        fmt::format("ip netns add {}", r),
        fmt::format("ip netns add {}", c),
        fmt::format("ip netns add {}", i),
        fmt::format("ip link add {} type veth peer name {}", lan, peer),
        fmt::format("ip link set {} netns {} name lan0", lan, r),
        fmt::format("ip link set {} netns {} name eth0", peer, c),
        fmt::format("ip -n {} addr add {}/24 dev lan0", r, kRouterLanAddress),
        fmt::format("ip -n {} addr add {}/24 dev eth0", c, kClientAddress),
        fmt::format("ip -n {} link set lo up", r),
        fmt::format("ip -n {} link set lo up", c),
        fmt::format("ip -n {} link set lan0 up", r),
        fmt::format("ip -n {} link set eth0 up", c),
        // The external side is a veth pair too: this kernel may lack dummy links.
        fmt::format("ip -n {} link add wan0 type veth peer name wan1", r),
        fmt::format("ip -n {} link set wan1 netns {}", r, i),
        fmt::format("ip -n {} addr add {}/24 dev wan0", r, kRouterExternalAddress),
        fmt::format("ip -n {} addr add {}/24 dev wan1", i, kInternetAddress),
        fmt::format("ip -n {} link set wan0 up", r),
        fmt::format("ip -n {} link set lo up", i),
        fmt::format("ip -n {} link set wan1 up", i),
        fmt::format("ip -n {} route add default via {}", c, kRouterLanAddress),
    };
    for (const auto& step : steps) {
        std::string output;
        if (shell(step, &output) != 0) {
            why_not = fmt::format("`{}` failed: {}", step, output);
            return nullptr;
        }
    }
    return pair;
}

// Deleting a namespace also destroys the veth ends in it, and with them their peers. Failures are
// ignored, since some may never have been made.
RouterNamespaces::~RouterNamespaces() {
    shell(fmt::format("ip netns del {}", m_client));
    shell(fmt::format("ip netns del {}", m_router));
    shell(fmt::format("ip netns del {}", m_internet));
}

int RouterNamespaces::run_in(const std::string& name, const std::string& command, std::string* output) const {
    // The command is wrapped in single quotes, so it must not contain one itself.
    return shell(fmt::format("ip netns exec {} sh -c '{}'", name, command), output);
}

EnterNamespace::EnterNamespace(const std::string& name) {
    // Network namespaces belong to threads, so this opens the calling thread's own, to return to
    // later.
    m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(fmt::format("/run/netns/{}", name).c_str(), O_RDONLY | O_CLOEXEC);
    // On any failure the thread stays where it was, so callers must check entered() first.
    m_entered = m_home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        ::close(target);
}

EnterNamespace::~EnterNamespace() {
    // Moves whichever thread runs it, so the object must be destroyed on the thread that made it.
    if (m_entered)
        (void)::setns(m_home, CLONE_NEWNET);
    if (m_home >= 0)
        ::close(m_home);
}

}  // namespace veltra::test
