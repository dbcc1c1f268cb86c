#pragma once

// Small pieces every Windows implementation uses: UTF-8 and UTF-16 texts, the system's
// message text for an error, and owners of handles and registry keys.

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/error.h"

namespace veltra::platform::windows {

// UTF-8 to a NUL-terminated UTF-16 text for Windows, and back; invalid sequences become U+FFFD.
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);

// The system's message text for a Windows error code, from FormatMessageW of its HRESULT,
// trailing white space removed.
std::string system_message(std::uint32_t code);
// The same for an HRESULT.
std::string hresult_message(std::uint32_t hresult);

// sys::windows_error with the system's message text.
AppError windows_error(std::uint32_t code, std::string_view context);
// sys::windows_hresult_error of the thread's last error.
AppError last_error_hresult();

// A file call's error code: the codes callers compare with std::errc take their portable
// form; others keep the system's, whose message is the system's text.
std::error_code file_error(DWORD code);

// Whether this process runs under Wine (ntdll exports wine_get_version).
bool running_under_wine();

// Closes the handle it holds. Null and INVALID_HANDLE_VALUE hold nothing.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    HANDLE release() { return std::exchange(m_handle, nullptr); }
    void reset() {
        if (m_handle)
            ::CloseHandle(m_handle);
        m_handle = nullptr;
    }

  private:
    HANDLE m_handle = nullptr;
};

// Closes the registry key it holds.
class RegKey {
  public:
    RegKey() = default;
    explicit RegKey(HKEY key) : m_key(key) {}
    ~RegKey() {
        if (m_key)
            ::RegCloseKey(m_key);
    }
    RegKey(RegKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}
    RegKey& operator=(RegKey&& other) noexcept {
        if (this != &other) {
            if (m_key)
                ::RegCloseKey(m_key);
            m_key = std::exchange(other.m_key, nullptr);
        }
        return *this;
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    HKEY get() const { return m_key; }
    explicit operator bool() const { return m_key != nullptr; }

  private:
    HKEY m_key = nullptr;
};

}  // namespace veltra::platform::windows
