#include "platform/windows/win_util.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "sys/system_access.h"

namespace veltra::platform::windows {

std::wstring to_wide(std::string_view text) {
    const std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

std::string from_wide(std::wstring_view text) {
    return utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

namespace {

std::optional<std::string> format_message(DWORD id) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        id, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer)
        return std::nullopt;
    std::wstring_view text(buffer, length);
    while (!text.empty() &&
           (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n' || text.back() == L'\t'))
        text.remove_suffix(1);
    std::string out = from_wide(text);
    ::LocalFree(buffer);
    if (out.empty())
        return std::nullopt;
    return out;
}

}  // namespace

std::string hresult_message(std::uint32_t hresult) {
    if (auto text = format_message(hresult))
        return *text;
    // Some message tables (Wine's among them) know a Windows error only by its plain code.
    if ((hresult & 0xFFFF0000u) == 0x80070000u) {
        if (auto text = format_message(hresult & 0xFFFFu))
            return *text;
    }
    return fmt::format("Unknown error (0x{:08X})", hresult);
}

std::string system_message(std::uint32_t code) {
    return hresult_message(sys::hresult_from_win32(code));
}

AppError windows_error(std::uint32_t code, std::string_view context) {
    return sys::windows_error(code, context, system_message(code));
}

AppError last_error_hresult() {
    const std::uint32_t hresult = sys::hresult_from_win32(::GetLastError());
    return sys::windows_hresult_error(hresult, hresult_message(hresult));
}

bool running_under_wine() {
    static const bool wine = [] {
        HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

std::error_code file_error(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return std::make_error_code(std::errc::no_such_file_or_directory);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return std::make_error_code(std::errc::file_exists);
        case ERROR_ACCESS_DENIED:
            return std::make_error_code(std::errc::permission_denied);
        default:
            return {static_cast<int>(code), std::system_category()};
    }
}

}  // namespace veltra::platform::windows
