#pragma once

// The router client: UPnP IGD first, NAT-PMP when no UPnP gateway is usable. The gateway
// cache and the NAT-PMP gateway are filled outside their mutexes, so a slow device never
// holds up another caller; every call ends within its overall limit.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "network/natpmp.h"
#include "network/os.h"
#include "network/router_access.h"
#include "network/upnp.h"

namespace veltra::network {

// Test mode only: "off" gives the port service a router access that finds no router.
inline constexpr const char* kTestRouterVariable = "VELTRA_TEST_ROUTER";

struct RouterClientOptions {
    SsdpOptions ssdp;
    // The port NAT-PMP requests go to on the gateway, and the first wait of the retries.
    std::uint16_t natpmp_port = kNatPmpPort;
    std::chrono::milliseconds natpmp_first_wait{250};
    // Each mapping call after the gateway is known.
    std::chrono::milliseconds action_limit{6000};
    // The adapters whose first connected IPv4 gateway is the NAT-PMP gateway.
    std::function<Result<std::vector<AdapterInfo>>()> adapters;
};

// The gateway of the first connected adapter, in list order, whose gateway parses as IPv4.
std::optional<Ipv4> first_ipv4_gateway(const std::vector<AdapterInfo>& adapters);

class RouterClient final : public RouterAccess {
  public:
    explicit RouterClient(RouterClientOptions options);

    Result<RouterInfo> discover_router() override;
    Result<PortMapping> add_port_mapping(RouterMethod method, MappingProtocol protocol, std::uint16_t port,
                                         const std::string& local_ip, std::uint32_t lease,
                                         const std::string& description) override;
    Result<> remove_port_mapping(RouterMethod method, MappingProtocol protocol, std::uint16_t port,
                                 std::uint16_t external_port) override;

  private:
    Result<UpnpGateway> upnp_gateway(bool force);
    // The remembered gateway, else the adapters' one (a previous run's forwards are closed
    // before anything was discovered).
    Result<Ipv4> natpmp_gateway();
    Result<RouterInfo> discover_upnp();
    Result<RouterInfo> discover_natpmp();
    NatPmpTarget natpmp_target(Ipv4 gateway) const;

    RouterClientOptions m_options;
    std::mutex m_upnp_mutex;
    std::optional<UpnpGateway> m_upnp;
    std::mutex m_natpmp_mutex;
    std::optional<Ipv4> m_natpmp_gateway;
};

// A network without a router, as the client finds it there, but without sending anything.
class AbsentRouter final : public RouterAccess {
  public:
    Result<RouterInfo> discover_router() override;
    Result<PortMapping> add_port_mapping(RouterMethod method, MappingProtocol protocol, std::uint16_t port,
                                         const std::string& local_ip, std::uint32_t lease,
                                         const std::string& description) override;
    Result<> remove_port_mapping(RouterMethod method, MappingProtocol protocol, std::uint16_t port,
                                 std::uint16_t external_port) override;
};

// The router access a test asks for, or null for the client over the adapters. Outside test
// mode the switch is ignored; in it only "off" is accepted.
Result<std::shared_ptr<RouterAccess>> test_router(bool test_mode, const char* given);

}  // namespace veltra::network
