#pragma once

// Which processes the program never changes or ends. The rule works only on what
// ProcessAccess reports, so it reads the same on every build: each platform says through
// `isCritical`, `ownedByCurrentUser` and `sessionId` what it must not touch.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "sys/process_access.h"

namespace veltra::processes {

inline constexpr std::string_view kReasonKernel = "Windows kernel process";
inline constexpr std::string_view kReasonItself = "Veltra itself";
inline constexpr std::string_view kReasonCritical = "Critical Windows process";
inline constexpr std::string_view kReasonSecurity = "Security software";
inline constexpr std::string_view kReasonAntiCheat = "Anti-cheat software";
inline constexpr std::string_view kReasonMarkedCritical = "Marked as critical by Windows";
inline constexpr std::string_view kReasonOtherOwner = "Owned by the system or another user";
inline constexpr std::string_view kReasonServicesSession = "Runs in the services session";
// The process that leads the session the program runs in: ending it ends the program too.
inline constexpr std::string_view kReasonOwnSession = "Leads Veltra's session";

// The trimmed, ASCII-lower-cased name against the critical, security, anti-cheat and own
// names, in that order.
std::optional<std::string_view> classify_process_name(std::string_view exe_name);

// What the rule needs to know about the program's own process.
struct OwnProcess {
    std::uint32_t pid = 0;
    // Where a session is a tree of processes led by the process whose id it carries (Linux),
    // that leader; none on Windows, whose sessions are logons.
    std::optional<std::uint32_t> session_leader;
};

OwnProcess own_process(const sys::ProcessAccess& access);

// None: the process may be changed. First match wins.
std::optional<std::string_view> protection_reason(const sys::ProcessIdentity& identity,
                                                  const OwnProcess& own);

// The identity of a process that may be changed, or the forbidden kind: "Windows kernel
// process" for pid 0 and 4 before anything is read and for any process the platform calls a
// system process, "{} is protected: {}" otherwise.
// `shown_start_time` is the start (Unix seconds) of the run the user was shown: a pid that
// names another run by now is refused with the conflict kind.
Result<sys::ProcessIdentity> check_process_protection(const sys::ProcessAccess& access, std::uint32_t pid,
                                                      std::optional<std::uint64_t> shown_start_time = {});

}  // namespace veltra::processes
