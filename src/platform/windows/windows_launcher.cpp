#include "platform/windows/windows_launcher.h"

#include <windows.h>

#include <shellapi.h>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/windows/command_line.h"
#include "platform/windows/win_util.h"

namespace veltra::platform::windows {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsScheme = "ms-settings:";

Result<> require_absolute(const fs::path& path) {
    // A relative text would be looked up in the current folder or on PATH.
    if (!path.is_absolute())
        return fail(AppError::invalid_input(fmt::format("not an absolute path: {}", path.string())));
    return {};
}

// The system's own text of the last error: callers put it into their sentence.
AppError start_failure() {
    return AppError::os(system_message(::GetLastError()));
}

// Starts `program` with `arguments` after its name and closes the handles at once.
Result<> create_process(const fs::path& program, const std::vector<std::wstring>& arguments,
                        const fs::path& working_folder) {
    const std::wstring application = program.wstring();
    std::vector<std::wstring> words{application};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::wstring command_line = build_command_line(words);
    const std::wstring folder = working_folder.wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT, nullptr, folder.empty() ? nullptr : folder.c_str(),
                          &startup, &process))
        return fail(start_failure());
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return {};
}

Result<> shell_open(const std::wstring& target, const wchar_t* verb) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No message box of the shell's own: the caller reports the failure.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = verb;
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info))
        return fail(start_failure());
    return {};
}

}  // namespace

fs::path system_explorer() {
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"WINDIR", folder, MAX_PATH);
    const fs::path windows =
        length > 0 && length < MAX_PATH ? fs::path(std::wstring(folder, length)) : fs::path(L"C:\\Windows");
    return windows / L"explorer.exe";
}

Result<> WindowsLauncher::show_file(const fs::path& file) const {
    TRY(require_absolute(file));
    const fs::path explorer = m_options.explorer.value_or(system_explorer());
    // One argument, "/select," and the path together, quoted as a whole where needed.
    return create_process(explorer, {L"/select," + file.wstring()}, {});
}

Result<> WindowsLauncher::open_folder(const fs::path& folder) const {
    TRY(require_absolute(folder));
    // The shell runs a program it is asked to open: only a folder goes to it.
    const DWORD attributes = ::GetFileAttributesW(folder.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return fail(start_failure());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail(AppError::invalid_input(fmt::format("not a folder: {}", folder.string())));
    return shell_open(folder.wstring(), L"explore");
}

Result<> WindowsLauncher::open_settings_page(std::string_view uri) const {
    const bool settings_page =
        uri.size() > kSettingsScheme.size() &&
        equals_ignoring_ascii_case(uri.substr(0, kSettingsScheme.size()), kSettingsScheme) &&
        uri.find_first_of(" \t\r\n\"") == std::string_view::npos;
    if (!settings_page)
        return fail(AppError::invalid_input(fmt::format("not a Settings page: {}", uri)));
    return shell_open(to_wide(uri), nullptr);
}

Result<> WindowsLauncher::start_program(const fs::path& program, const fs::path& working_folder) const {
    TRY(require_absolute(program));
    return create_process(program, {}, working_folder);
}

}  // namespace veltra::platform::windows
