#include "sys/executable_swap.h"

#include "sys/file_io.h"

namespace veltra::sys {

std::filesystem::path executable_aside(const std::filesystem::path& executable) {
    std::filesystem::path aside = executable;
    aside += ".old";
    return aside;
}

// A running program's file may be replaced here: the process keeps the old one open.
Result<> replace_executable(const std::filesystem::path& new_file, const std::filesystem::path& executable) {
    return rename_replacing(new_file, executable);
}

}  // namespace veltra::sys
