// The shared reader cases against the real Linux of this machine.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/emulated/emulated_machine.h"
#include "platform/linux/linux_hardware.h"
#include "platform/linux/linux_network.h"
#include "platform/linux/linux_ping.h"
#include "platform/linux/linux_sockets.h"
#include "platform/linux/linux_system_reader.h"
#include "support/temp_dir.h"
#include "sys/os_readers_contract.h"

namespace veltra::test {
namespace {

namespace fs = std::filesystem;

// Owns a forked child. The destructor kills it and then waits for it, so that no zombie stays in
// /proc for later tests. The pid must be positive, because kill with -1 would signal every process
// it may; start_cpu_burner creates the object only in that case.
class ForkedBurner final : public ChildProcess {
  public:
    explicit ForkedBurner(pid_t pid) : m_pid(pid) {}
    ~ForkedBurner() override {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    std::uint32_t pid() const override { return static_cast<std::uint32_t>(m_pid); }

  private:
    pid_t m_pid;
};

class LinuxWorld final : public OsWorld {
  public:
    LinuxWorld()
        : m_machine(platform::emulated::EmulatedMachine::open(m_dir / "machine", "tester").value()),
          m_network(platform::LinuxNetworkOptions{.machine = m_machine}) {}

    std::unique_ptr<monitoring::SystemReader> make_reader() const override {
        return std::make_unique<platform::LinuxSystemReader>();
    }
    const sys::HardwareSource& hardware() const override { return m_hardware; }
    const network::NetworkOs& network() const override { return m_network; }
    const network::SocketTable& sockets() const override { return m_sockets; }
    std::unique_ptr<network::Pinger> make_pinger(const network::PingOptions& options) const override {
        return std::make_unique<platform::LinuxPinger>(options);
    }
    std::unique_ptr<ChildProcess> start_cpu_burner() const override {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Bounded, should the test die before it ends the child.
            ::alarm(60);
            // volatile makes each step a visible effect, so the compiler cannot drop the loop and
            // the child keeps using processor time.
            volatile std::uint64_t n = 0;
            for (;;)
                n = n + 1;
        }
        // Null tells the caller that the fork failed.
        return pid > 0 ? std::make_unique<ForkedBurner>(pid) : nullptr;
    }
    // A link that cannot be read gives an empty name and no exception.
    std::string own_file_name() const override {
        std::error_code ec;
        return fs::read_symlink("/proc/self/exe", ec).filename().string();
    }
    // No value means that there is no reason to skip. Only "counters" looks at the machine; for
    // "graphics" and "adapters" the text is returned as it is, so the caller decides when to ask.
    std::optional<std::string> skip_reason(std::string_view group) const override {
        std::error_code ec;
        if (group == "counters") {
            // A block device backed by hardware has a "device" entry, while loop and RAM disks
            // have none. If /sys/block cannot be opened, the loop does not run and the reason is
            // returned.
            for (fs::directory_iterator it("/sys/block", ec), end; !ec && it != end; it.increment(ec))
                if (fs::exists(it->path() / "device", ec))
                    return std::nullopt;
            return "this machine has no physical disk to count transfers of";
        }
        if (group == "graphics")
            return "this machine has no graphics card under /sys/class/drm";
        if (group == "adapters")
            return "this machine has no network adapter besides loopback";
        return std::nullopt;
    }

  private:
    // The order of these members matters: the machine is opened inside m_dir and the network is
    // given the machine, and members are initialised in the order of declaration. In reverse order
    // the folder is removed last.
    TempDir m_dir;
    std::shared_ptr<platform::emulated::EmulatedMachine> m_machine;
    platform::LinuxHardware m_hardware;
    platform::LinuxNetwork m_network;
    platform::LinuxSocketTable m_sockets;
};

INSTANTIATE_TEST_SUITE_P(Linux, OsReadersContract,
                         ::testing::Values(OsBackend{"linux", [] { return std::make_unique<LinuxWorld>(); }}),
                         os_backend_name);

}  // namespace
}  // namespace veltra::test
