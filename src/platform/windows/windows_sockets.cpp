#include "platform/windows/windows_sockets.h"

namespace veltra::platform::windows {

Result<std::vector<std::uint32_t>> WindowsSocketTable::port_owners(network::MappingProtocol,
                                                                   std::uint16_t) const {
    return fail(
        AppError::unsupported("finding the programs that use a port is not available on Windows yet"));
}

}  // namespace veltra::platform::windows
