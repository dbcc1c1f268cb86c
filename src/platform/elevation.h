#pragma once

// The platform side of the elevated helper: how it writes its reply, and what it acts on (how
// the client starts it is in sys/helper_launch.h).
//   linux:   our own launcher (a child process holding one end of a socket pair), and the
//            emulated machine;
//   windows: ShellExecuteExW with the verb "runas" (the consent prompt), and the real system.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sys/system_access.h"

namespace veltra::platform {

// The helper's reply folder, opened once before the action runs: a real folder (no link) of
// this user. The reply is created inside this very folder, whatever happens to its path.
class ReplyFolder {
  public:
    static std::optional<ReplyFolder> open(const std::filesystem::path& folder);
    ReplyFolder(ReplyFolder&& other) noexcept;
    ReplyFolder& operator=(ReplyFolder&&) = delete;
    ReplyFolder(const ReplyFolder&) = delete;
    ~ReplyFolder();

    // Creates the reply file, a new file only: a name already taken (a planted file or link)
    // is refused, and then the action must not run, since its outcome could not be told.
    bool create_reply(const std::string& name);
    // Writes the reply into the file create_reply made. Failures are ignored; the client then
    // reports that no result came.
    void write_reply(std::string_view text);

  private:
    ReplyFolder(std::filesystem::path path, std::intptr_t native)
        : m_path(std::move(path)), m_native(native) {}
    std::filesystem::path m_path;
    std::intptr_t m_native;  // a descriptor or a handle
    std::intptr_t m_reply = -1;  // the same, of the reply file; -1 before it is created
};

// Whether this process holds the helper's rights: started by our own launcher (linux), or
// running as an administrator (windows).
bool helper_has_admin_rights();

// What the helper changes.
struct ElevatedMachine {
    std::shared_ptr<const sys::SystemAccess> system;
    // SRSetRestorePointW's nStatus for a requested restore point: 0 when it was created.
    std::function<Result<std::uint32_t>(std::string_view description)> request_restore_point;
    std::function<Result<>(std::string_view adapter, const std::vector<std::string>& ipv4,
                           const std::vector<std::string>& ipv6)>
        set_dns_servers;
};

Result<ElevatedMachine> open_elevated_machine();

}  // namespace veltra::platform
