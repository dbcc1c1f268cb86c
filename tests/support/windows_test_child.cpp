#include "support/windows_test_child.h"

#include <shellapi.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace veltra::test {

namespace {

using platform::windows::from_wide;
using platform::windows::Handle;

void record_arguments(const std::wstring& file) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::ofstream out(std::filesystem::path(file) += L".part", std::ios::binary);
    std::error_code ec;
    out << std::filesystem::current_path(ec).string() << "\n";
    for (int i = 1; words && i < count; ++i)
        out << from_wide(words[i]) << "\n";
    out.close();
    ::LocalFree(words);
    // Whole or not at all: the test waits for the final name.
    std::filesystem::rename(std::filesystem::path(file) += L".part", file, ec);
}

// Runs before main: a child does its job and ends without starting the tests.
const bool child_mode_done = [] {
    wchar_t mode[1024] = {};
    const DWORD length = ::GetEnvironmentVariableW(kTestChildVariable, mode, 1024);
    if (length == 0 || length >= 1024)
        return false;
    const std::wstring_view text(mode, length);
    if (text == L"burn") {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        volatile std::uint64_t n = 0;
        while (std::chrono::steady_clock::now() < end)
            n = n + 1;
    } else if (text.starts_with(L"record:")) {
        record_arguments(std::wstring(text.substr(7)));
    }
    ::ExitProcess(0);
}();

}  // namespace

std::filesystem::path test_program() {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

TestChild::TestChild(const std::wstring& mode) {
    (void)child_mode_done;
    const std::wstring program = test_program().wstring();
    std::wstring command_line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    const BOOL created = with_child_mode(mode, [&] {
        return ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &process);
    });
    if (!created)
        return;
    ::CloseHandle(process.hThread);
    m_process = Handle(process.hProcess);
    m_pid = process.dwProcessId;
}

TestChild::~TestChild() {
    if (m_process) {
        ::TerminateProcess(m_process.get(), 1);
        ::WaitForSingleObject(m_process.get(), 10000);
    }
}

std::vector<std::string> recorded_arguments(const std::filesystem::path& file, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::error_code ec;
    while (!std::filesystem::exists(file, ec) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace veltra::test
