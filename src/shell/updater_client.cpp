#include "shell/updater_client.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/log.h"
#include "base/time.h"
#include "shell/update_key.h"
#include "sys/executable_swap.h"
#include "sys/file_io.h"
#include "sys/http_get.h"

namespace veltra::shell {

namespace fs = std::filesystem;
using json::Json;

namespace {

auto logger() {
    return log::get("veltra_lib::shell::updater");
}

AppError updater_error(std::string text) {
    return AppError::other(std::move(text));
}

// --- versions ------------------------------------------------------------------------------

struct Version {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        auto at = text.find(separator, start);
        parts.push_back(
            text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

std::optional<Version> parse_version(std::string_view text) {
    if (text.starts_with('v'))
        text.remove_prefix(1);
    text = text.substr(0, text.find('+'));
    std::string_view pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (pre.empty())
            return std::nullopt;
    }
    auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    Version v{.major = *major, .minor = *minor, .patch = *patch, .pre = {}};
    if (!pre.empty())
        for (auto id : split(pre, '.')) {
            if (id.empty())
                return std::nullopt;
            v.pre.emplace_back(id);
        }
    return v;
}

// Pre-release order: numeric identifiers numerically and below alphanumeric ones; a release
// above all of its pre-releases.
int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty())
        return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        auto na = parse_number(a[i]), nb = parse_number(b[i]);
        if (na && nb) {
            if (*na != *nb)
                return *na < *nb ? -1 : 1;
        } else if (na || nb) {
            return na ? -1 : 1;
        } else if (int c = a[i].compare(b[i]); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool success(long status) {
    return status >= 200 && status < 300;
}

// --- the manifest -------------------------------------------------------------------------

struct Manifest {
    std::string version;
    std::optional<std::string> date;
    std::optional<std::string> notes;
    Json packages;
};

Result<std::string> read_rfc3339_text(const Json& value) {
    auto text = TRY(json::read_string(value));
    TRY(parse_rfc3339(text));
    return text;
}

Result<Json> read_object(const Json& value) {
    if (!value.is_object())
        return fail(json::invalid_type(value, "an object"));
    return value;
}

Result<Manifest> read_manifest(std::string_view text) {
    auto value = TRY(json::parse_strict(text));
    auto reader = TRY(json::ObjectReader::open(value, "release manifest"));
    Manifest m{
        .version = TRY(reader.required("version", json::read_string)),
        .date = TRY(reader.optional("date", read_rfc3339_text)),
        .notes = TRY(reader.optional("notes", json::read_string)),
        .packages = TRY(reader.required("packages", read_object)),
    };
    if (!parse_version(m.version))
        return fail(AppError::data_format(fmt::format("`{}` is not a version", m.version)));
    return m;
}

struct PackageRef {
    std::string url;
    std::string signature;
};

Result<PackageRef> read_package(const Json& value) {
    auto reader = TRY(json::ObjectReader::open(value, "package"));
    return PackageRef{
        .url = TRY(reader.required("url", json::read_string)),
        .signature = TRY(reader.required("signature", json::read_string)),
    };
}

// --- signatures ---------------------------------------------------------------------------

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes)
        out += fmt::format("{:02X}", b);
    return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view without_cr(std::string_view line) {
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

AppError unreadable_signature(std::string_view why) {
    return updater_error(fmt::format("the update signature could not be read: {}", why));
}

}  // namespace

std::string update_target() {
#if defined(_WIN32)
    constexpr std::string_view os = "windows";
#elif defined(__APPLE__)
    constexpr std::string_view os = "darwin";
#else
    constexpr std::string_view os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    constexpr std::string_view arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    constexpr std::string_view arch = "i686";
#else
    constexpr std::string_view arch = "unknown";
#endif
    return fmt::format("{}-{}", os, arch);
}

Json update_offer_json(const UpdateOffer& offer) {
    Json out = Json::object();
    out["version"] = offer.version;
    out["currentVersion"] = offer.current_version;
    out["date"] = json::optional_json(offer.date);
    out["body"] = json::optional_json(offer.body);
    out["handle"] = offer.handle;
    return out;
}

Json download_event_json(const DownloadEvent& event) {
    Json out = Json::object();
    switch (event.kind) {
        case DownloadEvent::Kind::Started:
            out["event"] = "Started";
            out["data"] = {
                {"contentLength", event.content_length ? Json(*event.content_length) : Json(nullptr)}};
            break;
        case DownloadEvent::Kind::Progress:
            out["event"] = "Progress";
            out["data"] = {{"chunkLength", event.chunk_length}};
            break;
        case DownloadEvent::Kind::Finished:
            out["event"] = "Finished";
            break;
    }
    return out;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_version(a), vb = parse_version(b);
    if (!va || !vb)
        return std::nullopt;
    for (auto [x, y] : {std::pair{va->major, vb->major}, {va->minor, vb->minor}, {va->patch, vb->patch}})
        if (x != y)
            return x < y ? -1 : 1;
    return compare_pre(va->pre, vb->pre);
}

Result<> verify_update_signature(std::string_view package, std::string_view signature_base64,
                                 std::string_view pubkey_base64) {
    if (sodium_init() < 0)
        return fail(
            updater_error("the update signature cannot be checked: the cryptography library did not start"));
    auto key_file = base64_decode(pubkey_base64);
    Result<UpdatePublicKey> key = fail(AppError::data_format("not Base64"));
    if (key_file)
        key = parse_update_public_key(*key_file);
    if (!key)
        return fail(
            updater_error("the update signature cannot be checked: the configured public key is not valid"));

    auto file = base64_decode(signature_base64);
    if (!file)
        return fail(unreadable_signature("it is not Base64"));
    auto lines = split(*file, '\n');
    if (lines.size() < 4 || !without_cr(lines[0]).starts_with(kUntrusted) ||
        !without_cr(lines[2]).starts_with(kTrusted))
        return fail(unreadable_signature("it is not a signature file"));
    auto sig = base64_decode(without_cr(lines[1]));
    auto global = base64_decode(without_cr(lines[3]));
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return fail(unreadable_signature("it is not a signature file"));
    const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED")
        return fail(unreadable_signature(fmt::format("unknown algorithm `{}`", algorithm)));
    auto sig_bytes = bytes_of(*sig);
    auto key_id = sig_bytes.subspan(2, 8);
    auto signature = sig_bytes.subspan(10, crypto_sign_BYTES);
    if (!std::ranges::equal(key_id, key->key_id))
        return fail(updater_error(
            fmt::format("the update signature was made with another key (key id {}, expected {})",
                        hex(key_id), hex(key->key_id))));

    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    std::span<const std::uint8_t> message = bytes_of(package);
    if (algorithm == "ED") {
        crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
        message = digest;
    }
    if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(), key->key.data()) != 0)
        return fail(updater_error("signature verification failed: the package does not match its signature"));

    const std::string_view trusted = without_cr(lines[2]).substr(kTrusted.size());
    std::string signed_comment(signature.begin(), signature.end());
    signed_comment.append(trusted);
    auto global_bytes = bytes_of(*global);
    if (crypto_sign_verify_detached(global_bytes.data(), bytes_of(signed_comment).data(),
                                    signed_comment.size(), key->key.data()) != 0)
        return fail(
            updater_error("signature verification failed: the trusted comment does not match its signature"));
    return {};
}

UpdaterClient::UpdaterClient(UpdaterOptions options) : m_options(std::move(options)) {}

UpdaterClient::~UpdaterClient() = default;

void UpdaterClient::cancel() {
    m_cancelled = true;
}

Result<std::optional<UpdateOffer>> UpdaterClient::check(std::chrono::milliseconds timeout) {
    if (m_options.endpoints.empty())
        return fail(updater_error(std::string(kNoEndpointsText)));
    std::optional<AppError> last;
    for (const auto& endpoint : m_options.endpoints) {
        auto answer = check_endpoint(endpoint, timeout);
        if (answer)
            return answer;
        logger()->warn("update check at {} failed: {}", endpoint, answer.error().detail());
        last = std::move(answer).error();
    }
    return fail(std::move(*last));
}

Result<std::optional<UpdateOffer>> UpdaterClient::check_endpoint(const std::string& endpoint,
                                                                 std::chrono::milliseconds timeout) {
    std::string body;
    const long status = TRY(sys::http_get(sys::HttpGet{
        .url = endpoint,
        .protocols = m_options.protocols,
        .connect_timeout = kUpdateCheckTimeout,
        .timeout = timeout,
        .cancelled = &m_cancelled,
        .on_data = [&body](std::string_view chunk, std::optional<std::uint64_t>) { body.append(chunk); },
    }));
    if (status == 204)
        return std::nullopt;
    if (!success(status)) {
        logger()->warn("update endpoint {} answered with status {}", endpoint, status);
        return fail(updater_error(std::string(kBadStatusText)));
    }
    auto manifest = read_manifest(body);
    if (!manifest) {
        logger()->warn("the release manifest at {} is not valid: {}", endpoint, manifest.error().detail());
        return fail(updater_error(std::string(kBadManifestText)));
    }
    auto newer = compare_versions(manifest->version, m_options.current_version);
    if (!newer)
        return fail(updater_error(
            fmt::format("the running version `{}` is not a version", m_options.current_version)));
    if (*newer <= 0)
        return std::nullopt;
    auto entry = manifest->packages.find(m_options.target);
    if (entry == manifest->packages.end())
        return fail(updater_error(
            fmt::format("the release {} has no package for {}", manifest->version, m_options.target)));
    auto package = read_package(*entry);
    if (!package) {
        logger()->warn("the release manifest at {} is not valid: {}", endpoint, package.error().detail());
        return fail(updater_error(std::string(kBadManifestText)));
    }

    std::lock_guard lock(m_mutex);
    UpdateOffer offer{
        .version = manifest->version,
        .current_version = m_options.current_version,
        .date = manifest->date,
        .body = manifest->notes,
        .handle = m_next_handle++,
    };
    m_pending[offer.handle] =
        Pending{.offer = offer, .url = package->url, .signature = package->signature, .package = {}};
    return offer;
}

Result<> UpdaterClient::download(std::uint32_t handle,
                                 const std::function<void(const DownloadEvent&)>& on_event) {
    std::string url;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(handle);
        if (it == m_pending.end())
            return fail(AppError::not_found("no such update; check for updates again"));
        url = it->second.url;
    }
    std::string package;
    bool started = false;
    auto start = [&](std::optional<std::uint64_t> length) {
        if (std::exchange(started, true))
            return;
        on_event(DownloadEvent{.kind = DownloadEvent::Kind::Started, .content_length = length});
    };
    auto status = sys::http_get(sys::HttpGet{
        .url = url,
        .protocols = m_options.protocols,
        .connect_timeout = kUpdateCheckTimeout,
        .timeout = std::chrono::milliseconds{0},
        .cancelled = &m_cancelled,
        .on_data =
            [&](std::string_view chunk, std::optional<std::uint64_t> length) {
                start(length);
                package.append(chunk);
                on_event(DownloadEvent{.kind = DownloadEvent::Kind::Progress, .chunk_length = chunk.size()});
            },
    });
    if (!status)
        return fail(AppError::other(
            status.error().kind() == ErrorKind::Cancelled
                ? status.error().detail()
                : fmt::format("network error while downloading the update: {}", status.error().detail())));
    if (!success(*status))
        return fail(updater_error(fmt::format("the update package request failed with status {}", *status)));
    start(std::nullopt);
    on_event(DownloadEvent{.kind = DownloadEvent::Kind::Finished});

    std::lock_guard lock(m_mutex);
    auto it = m_pending.find(handle);
    if (it == m_pending.end())
        return fail(AppError::not_found("no such update; check for updates again"));
    it->second.package = std::move(package);
    return {};
}

Result<> UpdaterClient::install(std::uint32_t handle) {
    std::string package, signature;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(handle);
        if (it == m_pending.end())
            return fail(AppError::not_found("no such update; check for updates again"));
        if (!it->second.package)
            return fail(updater_error("the update has not been downloaded"));
        package = *it->second.package;
        signature = it->second.signature;
    }
    // Nothing of the package is written, let alone run, before its signature holds.
    TRY(verify_update_signature(package, signature, m_options.pubkey));

    const fs::path& target = m_options.executable;
    std::error_code ec;
    auto status = fs::status(target, ec);
    if (ec || !fs::is_regular_file(status))
        return fail(
            updater_error(fmt::format("could not install the update: {} is not a file", target.string())));
    fs::path temp = target;
    temp += fmt::format(".update-{}", new_uuid_v4().substr(0, 8));
    auto installed = [&]() -> Result<> {
        TRY(sys::write_new_file_synced(temp, package));
        fs::permissions(temp, status.permissions(), fs::perm_options::replace, ec);
        if (ec)
            return fail(AppError::io(ec, temp.string()));
        return sys::replace_executable(temp, target);
    }();
    if (!installed) {
        fs::remove(temp, ec);
        return fail(updater_error(
            fmt::format("could not install the update: {}", app_error_message(installed.error()))));
    }
    // The new file is in place; a folder that cannot be flushed does not undo that.
    if (auto synced = sys::sync_directory(target.parent_path()); !synced)
        logger()->warn("the update is installed, but its folder could not be flushed: {}",
                       app_error_message(synced.error()));
    logger()->info("update {} installed over {}", handle, target.string());
    std::lock_guard lock(m_mutex);
    m_pending.erase(handle);
    return {};
}

}  // namespace veltra::shell
