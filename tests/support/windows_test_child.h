#pragma once

// The test program doubles as the child that Windows tests start: with VELTRA_TEST_CHILD set
// in its environment it does that job before any test runs and ends.
//   "burn"          keeps one processor busy (for at most a minute)
//   "record:{file}" writes its working folder, then its arguments after its name to the
//                   file, one UTF-8 line each
//   "browser:{folder}" a browser taking Edge's arguments: records them as "record:" does to
//                   "{folder}\{pid}.args", opens a plain top-level window of the class
//                   `kTestBrowserClass` at --window-position with --window-size and runs until
//                   it is closed; a move request (SC_MOVE) writes "{folder}\{pid}.moved"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows/win_util.h"

namespace veltra::test {

inline constexpr wchar_t kTestChildVariable[] = L"VELTRA_TEST_CHILD";
inline constexpr wchar_t kTestBrowserClass[] = L"VeltraTestBrowser";

// This test program's path.
std::filesystem::path test_program();

// The variable set to `mode` for children started by `start`, and cleared again after it.
template <class Start>
auto with_child_mode(const std::wstring& mode, Start start) {
    ::SetEnvironmentVariableW(kTestChildVariable, mode.c_str());
    auto result = start();
    ::SetEnvironmentVariableW(kTestChildVariable, nullptr);
    return result;
}

// This program started as a child in `mode`; ended (and waited for) when destroyed.
class TestChild {
  public:
    explicit TestChild(const std::wstring& mode);
    ~TestChild();
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    bool started() const { return static_cast<bool>(m_process); }
    std::uint32_t pid() const { return m_pid; }

  private:
    platform::windows::Handle m_process;
    std::uint32_t m_pid = 0;
};

// The lines a "record:" child wrote, waiting up to `timeout_ms` for the file to appear.
std::vector<std::string> recorded_arguments(const std::filesystem::path& file, int timeout_ms = 20000);

}  // namespace veltra::test
