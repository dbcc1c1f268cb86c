#pragma once

#include <functional>
#include <string>

#include <unistd.h>

namespace veltra::test {

// Runs `body` where file permissions hold: as it is when this is not root, otherwise in a forked
// child that has dropped to uid and gid 65534. Its answer (the failures it found, say) comes back
// as text.
std::string without_privilege(const std::function<std::string()>& body);

}  // namespace veltra::test
