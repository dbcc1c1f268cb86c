#pragma once

// The updater client: asks the configured update server whether a newer release is offered,
// downloads its package with progress, and installs it only after the package's Ed25519
// signature has been verified against the configured public key. Install puts it in place of
// the executable through sys::replace_executable (one rename on Linux; on Windows the
// running program is moved aside first); the restart is the host's. The transfers are
// sys::http_get's (libcurl or WinHTTP).
//
// The update server answers GET on its endpoint with 204 (no release) or with a manifest:
//   {"version": "1.3.0", "date": "2026-01-02T03:04:05Z", "notes": "...",
//    "packages": {"linux-x86_64": {"url": "https://...", "signature": "<Base64>"}}}
// `date` and `notes` are optional. `signature` is Base64 of a signature file of four lines:
// an untrusted comment, Base64 of "Ed" (or "ED" over the BLAKE2b-512 digest of the package),
// the 8-byte key id and the 64-byte signature, then "trusted comment: {text}" and Base64 of the
// signature over the first signature and that text.
//
// Failure texts are chosen for the page's mapping of update errors: a missing endpoint and a
// bad status name the "endpoint", an unreadable manifest is "Could not fetch a valid release
// JSON from the remote", a refused package names its "signature", and a transfer failure is a
// "network" or "request" error.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace veltra::shell {

inline constexpr std::chrono::milliseconds kUpdateCheckTimeout{30000};

inline constexpr std::string_view kNoEndpointsText = "Updater does not have any endpoints set.";
inline constexpr std::string_view kBadStatusText =
    "update endpoint did not respond with a successful status code";
inline constexpr std::string_view kBadManifestText = "Could not fetch a valid release JSON from the remote";

struct UpdaterOptions {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the public key file
    std::string current_version;
    std::string target;                // the manifest's package key, "linux-x86_64"
    std::filesystem::path executable;  // what install replaces
    // The schemes the transfers may use (sys::HttpGet); the release build speaks HTTPS only.
    std::string protocols = "https";
};

// The package key of this build: "{os}-{arch}".
std::string update_target();

struct UpdateOffer {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> body;  // release notes
    std::uint32_t handle = 0;
};

// {version, currentVersion, date, body, handle}; absent date and body as null.
json::Json update_offer_json(const UpdateOffer& offer);

struct DownloadEvent {
    enum class Kind { Started, Progress, Finished };
    Kind kind = Kind::Started;
    std::optional<std::uint64_t> content_length;  // Started: when the server announced one
    std::uint64_t chunk_length = 0;               // Progress
};

// {"event": "Started", "data": {"contentLength": n|null}}, {"event": "Progress", "data":
// {"chunkLength": n}}, {"event": "Finished"}.
json::Json download_event_json(const DownloadEvent& event);

// Semantic versions ("1.2.3", "1.3.0-beta.1", a leading "v" allowed); -1, 0 or 1, none when
// either is not a version. Build metadata is ignored.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// Verifies `package` against `signature_base64` (the manifest's field) and the key file in
// `pubkey_base64`. Errors are Other with texts that name the signature.
Result<> verify_update_signature(std::string_view package, std::string_view signature_base64,
                                 std::string_view pubkey_base64);

// Safe from any thread; each operation blocks its caller until done or cancelled.
class UpdaterClient {
  public:
    explicit UpdaterClient(UpdaterOptions options);
    ~UpdaterClient();
    UpdaterClient(const UpdaterClient&) = delete;
    UpdaterClient& operator=(const UpdaterClient&) = delete;

    // Nothing when no newer version is offered. Errors are Other with the texts above.
    Result<std::optional<UpdateOffer>> check(std::chrono::milliseconds timeout = kUpdateCheckTimeout);
    // Keeps the package for install; `on_event` sees Started, each Progress, then Finished.
    Result<> download(std::uint32_t handle, const std::function<void(const DownloadEvent&)>& on_event);
    // Verifies the kept package, then writes it over the executable in one rename.
    Result<> install(std::uint32_t handle);
    // Ends transfers in flight (they fail as cancelled) and every later one.
    void cancel();

  private:
    struct Pending {
        UpdateOffer offer;
        std::string url;
        std::string signature;
        std::optional<std::string> package;
    };
    Result<std::optional<UpdateOffer>> check_endpoint(const std::string& endpoint,
                                                      std::chrono::milliseconds timeout);

    UpdaterOptions m_options;
    std::atomic<bool> m_cancelled{false};
    std::mutex m_mutex;
    std::uint32_t m_next_handle = 1;
    std::map<std::uint32_t, Pending> m_pending;
};

}  // namespace veltra::shell
