#include "platform/windows/windows_power_requests.h"

#include <windows.h>

#include "platform/windows/win_util.h"

namespace veltra::platform::windows {

namespace {

struct Functions {
    using Create = HANDLE(WINAPI*)(REASON_CONTEXT*);
    using Change = BOOL(WINAPI*)(HANDLE, POWER_REQUEST_TYPE);
    Create create = nullptr;
    Change set = nullptr;
    Change clear = nullptr;

    static const Functions& get() {
        static const Functions functions = [] {
            Functions f;
            if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
                auto find = [kernel]<class T>(T& slot, const char* name) {
                    slot = reinterpret_cast<T>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)));
                };
                find(f.create, "PowerCreateRequest");
                find(f.set, "PowerSetRequest");
                find(f.clear, "PowerClearRequest");
            }
            return f;
        }();
        return functions;
    }
};

AppError last_power_error() {
    const DWORD code = ::GetLastError();
    return sys::power_request_error(code, system_message(code));
}

AppError missing_function() {
    return sys::power_request_error(ERROR_PROC_NOT_FOUND, system_message(ERROR_PROC_NOT_FOUND));
}

POWER_REQUEST_TYPE request_type(sys::PowerRequestType type) {
    return type == sys::PowerRequestType::SystemRequired ? PowerRequestSystemRequired
                                                         : PowerRequestDisplayRequired;
}

HANDLE as_handle(sys::PowerRequestHandle request) {
    return reinterpret_cast<HANDLE>(request);
}

}  // namespace

WindowsPowerRequests::~WindowsPowerRequests() {
    for (auto request : m_open)
        ::CloseHandle(as_handle(request));
}

Result<> WindowsPowerRequests::check_open(sys::PowerRequestHandle request) const {
    const std::lock_guard lock(m_mutex);
    if (!m_open.contains(request))
        return fail(
            sys::power_request_error(sys::kErrorInvalidHandle, system_message(sys::kErrorInvalidHandle)));
    return {};
}

Result<sys::PowerRequestHandle> WindowsPowerRequests::create_power_request(std::string_view reason) const {
    const Functions& f = Functions::get();
    if (!f.create)
        return fail(missing_function());
    std::wstring text = to_wide(reason);
    REASON_CONTEXT context{};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = text.data();
    HANDLE request = f.create(&context);
    if (!request || request == INVALID_HANDLE_VALUE)
        return fail(last_power_error());
    const auto value = reinterpret_cast<sys::PowerRequestHandle>(request);
    const std::lock_guard lock(m_mutex);
    m_open.insert(value);
    return value;
}

Result<> WindowsPowerRequests::set_power_request(sys::PowerRequestHandle request,
                                                 sys::PowerRequestType type) const {
    TRY(check_open(request));
    const Functions& f = Functions::get();
    if (!f.set)
        return fail(missing_function());
    if (!f.set(as_handle(request), request_type(type)))
        return fail(last_power_error());
    return {};
}

Result<> WindowsPowerRequests::clear_power_request(sys::PowerRequestHandle request,
                                                   sys::PowerRequestType type) const {
    TRY(check_open(request));
    const Functions& f = Functions::get();
    if (!f.clear)
        return fail(missing_function());
    if (!f.clear(as_handle(request), request_type(type)))
        return fail(last_power_error());
    return {};
}

Result<> WindowsPowerRequests::close_power_request(sys::PowerRequestHandle request) const {
    {
        const std::lock_guard lock(m_mutex);
        if (m_open.erase(request) == 0)
            return fail(
                sys::power_request_error(sys::kErrorInvalidHandle, system_message(sys::kErrorInvalidHandle)));
    }
    if (!::CloseHandle(as_handle(request)))
        return fail(last_power_error());
    return {};
}

}  // namespace veltra::platform::windows
