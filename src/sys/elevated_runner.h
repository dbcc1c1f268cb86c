#pragma once

// The few machine-wide actions that need administrator rights, the reply of the helper that
// performs them, the checks both sides apply, and the client that starts the helper.
//
// On the linux build the "prompt" is our own launcher: it starts this executable in helper
// mode as a child process and hands it one end of a Unix socket pair as descriptor 3. The
// helper counts as elevated only when that descriptor is a socket created by its own parent
// process (SO_PEERCRED), which a helper started by hand from a shell does not have; an
// environment variable would be forgeable by anybody who can type it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "sys/dns_address.h"
#include "sys/setting_types.h"

namespace veltra::sys {

struct CreateRestorePointAction {
    std::string description;
    bool operator==(const CreateRestorePointAction&) const = default;
};
struct DisableMachineRunAction {
    sys::RegView view = sys::RegView::Native;
    std::string name;
    bool operator==(const DisableMachineRunAction&) const = default;
};
struct RestoreMachineRunAction {
    sys::RegView view = sys::RegView::Native;
    std::string name;
    bool operator==(const RestoreMachineRunAction&) const = default;
};
struct SetDnsAction {
    std::string adapter;
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    bool operator==(const SetDnsAction&) const = default;
};

using ElevatedAction =
    std::variant<CreateRestorePointAction, DisableMachineRunAction, RestoreMachineRunAction, SetDnsAction>;

enum class ElevatedActionType : std::uint8_t {
    CreateRestorePoint,
    DisableMachineRun,
    RestoreMachineRun,
    SetDns
};

struct ElevatedResult {
    bool ok = false;
    std::string message;
    bool operator==(const ElevatedResult&) const = default;
};

using AddressFamily = DnsFamily;

inline constexpr std::string_view kElevatedSwitch = "--vel-elevated";
inline constexpr std::string_view kResultSwitch = "--result";
inline constexpr std::string_view kExchangeFolderName = "elevated";
// The longest encoded action the helper takes.
inline constexpr std::size_t kMaxEncodedAction = 4096;
inline constexpr std::chrono::milliseconds kHelperTimeout{180000};
// The descriptor on which the launcher hands the helper its end of the socket pair.
inline constexpr int kElevationFd = 3;

inline constexpr std::string_view kDeclinedText =
    "Administrator permission was not granted. Nothing was changed.";
inline constexpr std::string_view kNotStartedText = "elevated helper did not start";
inline constexpr std::string_view kTimedOutText = "elevated helper timed out";
inline constexpr std::string_view kNoResultText = "The elevated helper did not report a result.";

Result<> validate_elevated_action(const ElevatedAction& action);
Result<> check_result_path(const std::filesystem::path& path);
Result<> check_dns_server_list(const std::vector<std::string>& list, AddressFamily family);

// Whether an error of run_elevated_action leaves open what the helper did: it timed out, or
// it ended without a readable reply. Such a change is neither made nor undone for certain.
bool helper_outcome_unknown(const AppError& error);

// Whether this process was started by our own launcher (see above).
bool started_by_elevation_launcher();

struct ElevatedRunnerOptions {
    // The executable to start in helper mode; empty: this process's own (/proc/self/exe).
    std::filesystem::path executable;
    std::chrono::milliseconds timeout = kHelperTimeout;
    // Set for the helper only, on top of this process's environment.
    std::map<std::string, std::string> environment;
    // For tests: answer as a user who refuses the administrator prompt.
    bool decline = false;
};

// The client. Holds the exchange folder (the "elevated" folder of the data folder); calls may
// run at the same time, each with its own reply file.
class ElevatedRunner {
  public:
    explicit ElevatedRunner(std::filesystem::path exchange_folder, ElevatedRunnerOptions options = {});

    const std::filesystem::path& exchange_folder() const { return m_folder; }

    // Starts the helper for `action`, waits for it and answers its message, or its failure.
    // Blocks the calling thread for up to the time-out.
    Result<std::string> run_elevated_action(const ElevatedAction& action) const;

  private:
    std::filesystem::path m_folder;
    ElevatedRunnerOptions m_options;
};

}  // namespace veltra::sys

namespace veltra::json {

template <>
struct EnumNames<sys::ElevatedActionType> {
    static constexpr std::array<std::string_view, 4> names{"createRestorePoint", "disableMachineRun",
                                                           "restoreMachineRun", "setDns"};
};

// The tag "action" first, then the fields in their fixed order.
Json to_json(const sys::ElevatedAction& action);
// The tag may stand anywhere; unknown keys are skipped.
Result<sys::ElevatedAction> read_elevated_action(const Json& value);
// {"ok":...,"message":...}
Json to_json(const sys::ElevatedResult& result);
Result<sys::ElevatedResult> read_elevated_result(const Json& value);

}  // namespace veltra::json
