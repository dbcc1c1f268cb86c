#include "platform/windows/windows_ping.h"

namespace veltra::platform::windows {

Result<std::vector<network::PingReply>> WindowsPinger::icmp_ping(network::Ipv4) const {
    return fail(AppError::unsupported("the connection check is not available on Windows yet"));
}

}  // namespace veltra::platform::windows
