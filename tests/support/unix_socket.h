#pragma once

// Connections to a Unix socket that send nothing, as a program of the same user could hold
// them open.

#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace veltra::test {

// Up to `count` connections to `socket_file`, each retried while the listener's queue is
// full, all within `patience`: fewer when the listener takes them too slowly.
std::vector<platform::UniqueFd> open_idle_connections(const std::filesystem::path& socket_file, int count,
                                                      std::chrono::milliseconds patience);

// Whether the other end closed `fd` within `patience` (without sending anything).
bool closed_by_peer(int fd, std::chrono::milliseconds patience);

}  // namespace veltra::test
