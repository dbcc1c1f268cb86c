#pragma once

// One table of cases that the system reader, the hardware source, the adapter list, the
// socket tables and the ICMP echo of every build must answer alike on the machine the tests
// run on: Linux natively, Windows under Wine in CI. Each backend's test file instantiates
// the suite with a factory of its worlds:
//
//   INSTANTIATE_TEST_SUITE_P(Linux, OsReadersContract,
//                            ::testing::Values(test::OsBackend{"linux", open_world}),
//                            test::os_backend_name);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "monitoring/system_reader.h"
#include "network/connection_check.h"
#include "network/listeners.h"
#include "network/os.h"
#include "sys/hardware_source.h"

namespace veltra::test {

// A child process of the test; it is ended when this is destroyed.
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;
    virtual std::uint32_t pid() const = 0;
};

class OsWorld {
  public:
    virtual ~OsWorld() = default;

    // A fresh reader for each call.
    virtual std::unique_ptr<monitoring::SystemReader> make_reader() const = 0;
    virtual const sys::HardwareSource& hardware() const = 0;
    virtual const network::NetworkOs& network() const = 0;
    virtual const network::SocketTable& sockets() const = 0;
    virtual std::unique_ptr<network::Pinger> make_pinger(const network::PingOptions& options) const = 0;
    // A child that keeps one processor busy until it is ended.
    virtual std::unique_ptr<ChildProcess> start_cpu_burner() const = 0;
    // The file name this test program runs under.
    virtual std::string own_file_name() const = 0;
    // Why a group of cases cannot run on this machine (a system that does not implement it).
    virtual std::optional<std::string> skip_reason(std::string_view group) const {
        (void)group;
        return std::nullopt;
    }
};

struct OsBackend {
    std::string name;
    std::function<std::unique_ptr<OsWorld>()> open;
};

// Test listings show the backend's name, not the parameter's raw bytes.
inline void PrintTo(const OsBackend& backend, std::ostream* out) {
    *out << backend.name;
}

inline std::string os_backend_name(const ::testing::TestParamInfo<OsBackend>& info) {
    return info.param.name;
}

class OsReadersContract : public ::testing::TestWithParam<OsBackend> {
  protected:
    void SetUp() override;

    const OsWorld& world() const { return *m_world; }
    // The reason a group cannot run, printed, if it cannot.
    std::optional<std::string> skip_reason(std::string_view group) const;

  private:
    std::unique_ptr<OsWorld> m_world;
};

}  // namespace veltra::test
