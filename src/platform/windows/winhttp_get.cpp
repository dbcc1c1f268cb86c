#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/windows/win_util.h"
#include "sys/http_get.h"

namespace veltra::sys {

using namespace platform;

namespace {

constexpr int kMaxRedirects = 5;
constexpr DWORD kStallMilliseconds = 30000;
constexpr DWORD kChunkBytes = 64 * 1024;

AppError network_failure(std::string_view why) {
    return AppError::other(fmt::format("network request failed: {}", why));
}

std::string winhttp_message(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case ERROR_TIMEOUT:
        case WSAETIMEDOUT:  // what Wine's WinHTTP passes on
            return "timed out";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "could not connect to the server";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "the server name could not be resolved";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "the connection was reset";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "the secure connection failed";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "the server's answer is not HTTP";
        default:
            break;
    }
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                              FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                          reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = length && text ? windows::from_wide(std::wstring_view(text, length)) : "";
    ::LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? fmt::format("error {}", code) : message;
}

AppError last_failure() {
    return network_failure(winhttp_message(::GetLastError()));
}

class InternetHandle {
  public:
    explicit InternetHandle(HINTERNET handle = nullptr) : m_handle(handle) {}
    ~InternetHandle() {
        if (m_handle)
            ::WinHttpCloseHandle(m_handle);
    }
    InternetHandle(InternetHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    InternetHandle& operator=(InternetHandle&& other) noexcept {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    HINTERNET get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

  private:
    HINTERNET m_handle;
};

bool scheme_allowed(std::string_view protocols, std::string_view scheme) {
    std::size_t start = 0;
    while (start <= protocols.size()) {
        const auto comma = protocols.find(',', start);
        auto word =
            protocols.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        while (!word.empty() && word.front() == ' ')
            word.remove_prefix(1);
        while (!word.empty() && word.back() == ' ')
            word.remove_suffix(1);
        if (word == scheme)
            return true;
        if (comma == std::string_view::npos)
            break;
        start = comma + 1;
    }
    return false;
}

struct Address {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring path;  // with its query
};

Result<Address> crack(const std::wstring& url, std::string_view protocols) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return fail(network_failure(fmt::format("{} is not an address", windows::from_wide(url))));
    const std::string scheme = windows::from_wide(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength));
    if ((parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) ||
        !scheme_allowed(protocols, scheme))
        return fail(network_failure(fmt::format("the scheme {} is not allowed", scheme)));
    Address address{
        .secure = parts.nScheme == INTERNET_SCHEME_HTTPS,
        .host = std::wstring(parts.lpszHostName, parts.dwHostNameLength),
        .port = parts.nPort,
        .path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength),
    };
    if (address.path.empty())
        address.path = L"/";
    return address;
}

std::optional<std::wstring> header_text(HINTERNET request, DWORD query) {
    DWORD size = 0;
    ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                          WINHTTP_NO_HEADER_INDEX);
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                               WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    return text;
}

// A redirect's target: absolute, or a path on the same server.
std::wstring resolve_location(const Address& from, const std::wstring& location) {
    if (!location.starts_with(L"/"))
        return location;
    return std::wstring(from.secure ? L"https://" : L"http://") + from.host + L":" +
           std::to_wstring(from.port) + location;
}

}  // namespace

Result<long> http_get(const HttpGet& request) {
    const auto started = std::chrono::steady_clock::now();
    auto over_time = [&] {
        return request.timeout.count() > 0 && std::chrono::steady_clock::now() - started >= request.timeout;
    };
    auto cancelled = [&] { return request.cancelled && request.cancelled->load(); };

    const std::wstring agent = windows::to_wide(fmt::format("Veltra/{}", VELTRA_VERSION));
    InternetHandle session(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
        return fail(last_failure());
    const int connect = static_cast<int>(request.connect_timeout.count());
    const int wait = request.timeout.count() > 0 ? static_cast<int>(request.timeout.count())
                                                 : static_cast<int>(kStallMilliseconds);
    ::WinHttpSetTimeouts(session.get(), connect, connect, wait, wait);

    std::wstring url = windows::to_wide(request.url);
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        // Each hop's scheme is checked here: WinHTTP's own redirects are turned off.
        auto address = TRY(crack(url, request.protocols));
        InternetHandle connection(::WinHttpConnect(session.get(), address.host.c_str(), address.port, 0));
        if (!connection)
            return fail(last_failure());
        InternetHandle call(::WinHttpOpenRequest(connection.get(), L"GET", address.path.c_str(), nullptr,
                                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                 address.secure ? WINHTTP_FLAG_SECURE : 0));
        if (!call)
            return fail(last_failure());
        // Set on the request as well: the session's are not carried over everywhere, and the
        // wait for the answer's head has an option of its own.
        ::WinHttpSetTimeouts(call.get(), connect, connect, wait, wait);
        DWORD head_wait = static_cast<DWORD>(wait);
        ::WinHttpSetOption(call.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_wait, sizeof head_wait);
        DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
        ::WinHttpSetOption(call.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
        if (!::WinHttpSendRequest(call.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                  0) ||
            !::WinHttpReceiveResponse(call.get(), nullptr))
            return fail(last_failure());

        DWORD status = 0;
        DWORD size = sizeof status;
        if (!::WinHttpQueryHeaders(call.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                   WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
            return fail(last_failure());
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            auto location = header_text(call.get(), WINHTTP_QUERY_LOCATION);
            if (!location)
                return static_cast<long>(status);
            url = resolve_location(address, *location);
            continue;
        }

        std::optional<std::uint64_t> length;
        if (auto text = header_text(call.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
            wchar_t* end = nullptr;
            const auto value = std::wcstoull(text->c_str(), &end, 10);
            if (end != text->c_str())
                length = value;
        }
        const bool keep = status >= 200 && status < 300;
        std::vector<char> buffer(kChunkBytes);
        std::uint64_t received = 0;
        for (;;) {
            if (cancelled())
                return fail(AppError::cancelled("the update transfer was cancelled"));
            if (over_time())
                return fail(network_failure("timed out"));
            DWORD read = 0;
            if (!::WinHttpReadData(call.get(), buffer.data(), kChunkBytes, &read))
                return fail(last_failure());
            if (read == 0)
                break;
            received += read;
            if (keep && request.on_data)
                request.on_data(std::string_view(buffer.data(), read), length);
        }
        if (length && received < *length)
            return fail(network_failure(
                fmt::format("the connection closed after {} of {} bytes", received, *length)));
        return static_cast<long>(status);
    }
    return fail(network_failure(fmt::format("more than {} redirects", kMaxRedirects)));
}

}  // namespace veltra::sys
