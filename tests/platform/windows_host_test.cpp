// The Windows desktop host: the browser window's arguments, the tray's command ids and
// balloon texts, and veltra.exe itself under Wine with its tray window, its single-instance
// guard and the menu's "Quit". Wine has no Edge and shows no balloons, so those are checked
// through the argument vector and the texts handed to the notification area.

#include <windows.h>
// After <windows.h>, which they need.
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/windows/browser_window.h"
#include "platform/windows/command_line.h"
#include "platform/windows/open_dialog.h"
#include "platform/windows/win_util.h"
#include "platform/windows/windows_dialogs.h"
#include "platform/windows/windows_host.h"
#include "support/bridge_socket.h"
#include "support/temp_dir.h"
#include "support/windows_command_line.h"
#include "support/windows_test_child.h"

namespace veltra::platform::windows {
namespace {

namespace fs = std::filesystem;

// The first request has no place, and the whole vector is compared, so an argument too many or in
// another order also fails here. The second adds a place and must gain exactly one argument.
TEST(BrowserCommandLine, AppWindowArguments) {
    AppWindowRequest request{
        .url = "http://127.0.0.1:50000/?token=ff&window=main",
        .profile = fs::path(L"C:\\Users\\Ann Lee\\AppData\\Local\\com.veltra.desktop\\browser\\main"),
        .width = 1280,
        .height = 820,
        .place = std::nullopt,
    };
    // Spaces in the profile path stay unquoted at this stage; quoting is left to
    // build_command_line, which turns the vector into one line.
    const auto main = app_window_arguments(request);
    const std::vector<std::wstring> expected{
        L"--app=http://127.0.0.1:50000/?token=ff&window=main",
        L"--user-data-dir=C:\\Users\\Ann Lee\\AppData\\Local\\com.veltra.desktop\\browser\\main",
        L"--no-first-run",
        L"--no-default-browser-check",
        L"--window-size=1280,820",
    };
    EXPECT_EQ(main, expected);

    // The request is reused, so address and profile stay the same and only the size and the place
    // differ.
    request.width = 232;
    request.height = 148;
    request.place = shell::Place{.x = -10, .y = 24};
    const auto mini = app_window_arguments(request);
    // Stops the test when the sixth argument is missing, because mini[5] below would then read
    // past the end.
    ASSERT_EQ(mini.size(), expected.size() + 1);
    EXPECT_EQ(mini[4], L"--window-size=232,148");
    // A negative coordinate is a valid place, as on a monitor left of the primary one, and must
    // keep its sign.
    EXPECT_EQ(mini[5], L"--window-position=-10,24");
    // The whole line, with the profile's space, splits back into the same words.
    std::vector<std::wstring> argv{L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"};
    argv.insert(argv.end(), mini.begin(), mini.end());
    // The program path holds spaces and parentheses and the profile holds a space, so a missing
    // quote would give more words than went in.
    EXPECT_EQ(test::split_like_the_system(build_command_line(argv)), argv);
}

// The ids are fixed offsets from kTrayCommandBase, and the desktop tests below post them to the
// host window as a menu choice. An unknown name gives no id instead of a default one.
TEST(WindowsTray, CommandIdsFollowTheMenu) {
    EXPECT_EQ(tray_command_id("open"), kTrayCommandBase);
    EXPECT_EQ(tray_command_id("mini"), kTrayCommandBase + 1);
    EXPECT_EQ(tray_command_id("quit"), kTrayCommandBase + 5);
    EXPECT_EQ(tray_command_id(""), std::nullopt);  // the separator
    EXPECT_EQ(tray_command_id("exit"), std::nullopt);
}

// The limit counts UTF-16 units, not bytes or characters, and a text within it comes back
// unchanged.
TEST(WindowsTray, BalloonTextsAreCutAtWholeCharacters) {
    EXPECT_EQ(balloon_text("Tweak undone", 63), L"Tweak undone");
    EXPECT_EQ(balloon_text(std::string(300, 'x'), 255), std::wstring(255, L'x'));
    // "😀" is two UTF-16 units: a cut through it leaves it out whole.
    const std::string smiles = "ab\xF0\x9F\x98\x80\xF0\x9F\x98\x80";
    // Units 1 and 2 are "ab" and unit 3 would be the first half of a surrogate pair, so the result
    // is one unit shorter than the limit.
    EXPECT_EQ(balloon_text(smiles, 3), L"ab");
    // Four units hold "ab" and one whole pair; the second smiley no longer fits.
    EXPECT_EQ(balloon_text(smiles, 4), L"ab\xD83D\xDE00");
    EXPECT_EQ(balloon_text("Gaming Mode: Über", 63), L"Gaming Mode: \u00DCber");
}

// An extension may come with or without its dot and gives the same pattern; an empty one matches
// all files.
TEST(WindowsDialogs, FilterPattern) {
    EXPECT_EQ(filter_pattern("json"), L"*.json");
    EXPECT_EQ(filter_pattern(".json"), L"*.json");
    EXPECT_EQ(filter_pattern(""), L"*.*");
}

// Each filter keeps its place in the list, since the specs are compared as an ordered vector.
TEST(WindowsDialogs, PageFiltersBecomeFilterSpecs) {
    const std::vector<shell::FileFilter> filters{
        {.name = "Programs", .extensions = {"exe"}},
        {.name = "Scripts and programs", .extensions = {"bat", "cmd", "EXE"}},
        {.name = "Spiele \u00FCberall", .extensions = {".lnk"}},
        {.name = "Anything", .extensions = {}},
    };
    // Several extensions are joined by semicolons in their given order and case, so "bat", "cmd",
    // "EXE" become "*.bat;*.cmd;*.EXE". A leading dot is not doubled, and a filter without
    // extensions accepts every file.
    const std::vector<FilterSpec> expected{
        {L"Programs", L"*.exe"},
        {L"Scripts and programs", L"*.bat;*.cmd;*.EXE"},
        {L"Spiele \u00FCberall", L"*.lnk"},
        {L"Anything", L"*.*"},
    };
    EXPECT_EQ(filter_specs(filters), expected);
    // No filters give no specs; an "all files" entry is not added.
    EXPECT_TRUE(filter_specs({}).empty());
}

// The answer has two layers: the outer result tells failure from success, and the optional inside
// it tells a choice from a cancel. Callers must check both before they read a path.
TEST(WindowsDialogs, ShownDialogAnswers) {
    const auto cancelled = dialog_answer(HRESULT_FROM_WIN32(ERROR_CANCELLED), L"");
    ASSERT_TRUE(cancelled);
    // A cancel is a success that holds no path, so the outer check passes and the inner value is
    // empty.
    EXPECT_EQ(*cancelled, std::nullopt);

    const auto chosen = dialog_answer(S_OK, L"C:\\Games\\Racer.EXE");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, std::optional<fs::path>(L"C:\\Games\\Racer.EXE"));

    // A choice such as a library or a phone's folder has no file-system path.
    const auto virtual_item = dialog_answer(S_OK, L"");
    ASSERT_FALSE(virtual_item);
    // The kind is compared with that of a sample error, so its message text does not matter here.
    EXPECT_EQ(virtual_item.error().kind(), AppError::invalid_input("").kind());
    EXPECT_TRUE(app_error_message(virtual_item.error()).find("unusable file") != std::string::npos);

    // Any other failure of Show is an error, never a cancel.
    const auto failed = dialog_answer(E_OUTOFMEMORY, L"");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(app_error_message(failed.error()).find("the file dialog failed (show)") != std::string::npos)
        << app_error_message(failed.error());
}

// The system's open dialog itself, as Wine shows it: found among this program's windows and
// answered as a user would, by cancelling or by typing a file's path and pressing Open.
HWND wait_for_open_dialog() {
    // The steady clock keeps the 20 seconds right even if the system time is changed meanwhile.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        // The callback is a plain function pointer and cannot capture, so the process id goes in
        // and the window comes out through this struct, passed as the LPARAM.
        struct Search {
            DWORD pid;
            HWND found;
        } search{::GetCurrentProcessId(), nullptr};
        ::EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                ::GetWindowThreadProcessId(window, &owner);
                // A longer class name is cut to 15 characters, which still cannot equal the six
                // characters looked for.
                wchar_t name[16] = {};
                ::GetClassNameW(window, name, 16);
                // "#32770" is the system's class for every dialog box, so the process id is needed
                // to pass over dialogs of other programs. An invisible one is still being built
                // and is left for a later round.
                if (owner == s->pid && ::IsWindowVisible(window) && std::wstring_view(name) == L"#32770") {
                    s->found = window;
                    // FALSE ends the enumeration at the first match; otherwise a later dialog
                    // could replace it.
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        // The dialog appears some time after it was asked for, so the search is repeated every 50
        // ms until the deadline.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // No dialog in time is not a failure here; the caller decides whether to skip or to fail.
    return nullptr;
}

// The dialog's file-name field: the first edit control in it.
HWND file_name_field(HWND dialog) {
    // Stays null when the dialog has no visible edit control, which the caller checks before it
    // sends text.
    HWND found = nullptr;
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            // EnumChildWindows also visits the children of children, so an edit control nested
            // inside a combo box is found too.
            wchar_t name[16] = {};
            ::GetClassNameW(child, name, 16);
            if (std::wstring_view(name) != L"Edit" || !::IsWindowVisible(child))
                return TRUE;
            *reinterpret_cast<HWND*>(data) = child;
            // Stops at the first visible field, so that later edit controls do not overwrite it.
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The texts of every drop-down list in the dialog.
std::vector<std::wstring> list_texts(HWND dialog) {
    std::vector<std::wstring> texts;
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t name[16] = {};
            ::GetClassNameW(child, name, 16);
            if (std::wstring_view(name) != L"ComboBox")
                return TRUE;
            // On failure the answer is CB_ERR, which is -1; the count is signed, so the loop then
            // runs zero times.
            const auto count = ::SendMessageW(child, CB_GETCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i) {
                // The reported length leaves out the terminating null. CB_GETLBTEXT writes one all
                // the same, and it lands in the string's own terminator.
                std::wstring text(static_cast<std::size_t>(::SendMessageW(child, CB_GETLBTEXTLEN, i, 0)),
                                  L'\0');
                ::SendMessageW(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
                reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(text);
            }
            // Goes on to the next control, because the dialog can hold several lists and the
            // caller does not know which one has the file types.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// An open dialog together with its pending answer. The window is null when none appeared in time;
// the future becomes ready only once the dialog has answered, so waits on it need a time limit.
struct ShownDialog {
    std::future<shell::DialogAnswer> answer;
    HWND window = nullptr;
};

ShownDialog show_page_dialog(const shell::OpenDialog& dialog) {
    // Shared with the callback, because the dialog answers after this function has returned and
    // the promise must still exist then.
    auto promise = std::make_shared<std::promise<shell::DialogAnswer>>();
    ShownDialog shown{.answer = promise->get_future(), .window = nullptr};
    platform::show_open_dialog(dialog,
                               [promise](shell::DialogAnswer a) { promise->set_value(std::move(a)); });
    // The search starts after the request, so show_open_dialog has to return while the dialog is
    // still open. The search takes the first dialog of this process, so an earlier one must have
    // been answered before the next is shown.
    shown.window = wait_for_open_dialog();
    return shown;
}

// Cancels a first dialog, then opens a second and chooses a file in it. Only the first may skip
// the test; once Wine has shown one dialog, a missing second one is a failure.
TEST(WindowsDialogs, PageOpenDialogAnswersCancelAndChoice) {
    const shell::OpenDialog dialog{.directory = false,
                                   .filters = {{.name = "Programs", .extensions = {"exe"}}},
                                   .test_path = std::nullopt};
    auto cancelled = show_page_dialog(dialog);
    if (!cancelled.window)
        GTEST_SKIP() << "Wine showed no open dialog";
    ::PostMessageW(cancelled.window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // The time limit keeps a dialog that never answers from hanging the whole run in get().
    ASSERT_EQ(cancelled.answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto none = cancelled.answer.get();
    ASSERT_TRUE(none) << app_error_message(none.error());
    EXPECT_EQ(*none, std::nullopt);

    test::TempDir folder;
    const fs::path game = folder / "Racer.EXE";
    // The file must exist, since fs::equivalent below compares real files.
    test::write_text(game, "MZ");
    auto chosen = show_page_dialog(dialog);
    ASSERT_NE(chosen.window, nullptr);
    // The page's filter is the dialog's file type.
    const auto texts = list_texts(chosen.window);
    // Only the beginning is compared, because the entry may show the pattern behind the filter's
    // name.
    EXPECT_TRUE(std::ranges::any_of(texts, [](const std::wstring& t) { return t.starts_with(L"Programs"); }))
        << texts.size() << " list entries";
    HWND field = file_name_field(chosen.window);
    // The path is then sent, which returns after the field has taken it, while the button press is
    // posted behind it. The dialog therefore reads the full path when it handles Open.
    ASSERT_NE(field, nullptr);
    ::SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(game.wstring().c_str()));
    ::PostMessageW(chosen.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    ASSERT_EQ(chosen.answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const auto path = chosen.answer.get();
    ASSERT_TRUE(path) << app_error_message(path.error());
    // The outer check ruled out an error; this one rules out a cancel before the path is read.
    ASSERT_TRUE(*path);
    std::error_code ec;
    // Compares the files and not the spelling, since the dialog may return the path in another
    // form. An error gives false and fails the check.
    EXPECT_TRUE(fs::equivalent(**path, game, ec)) << (*path)->string();
}

// --- veltra.exe under Wine ---------------------------------------------------------------

fs::path veltra_exe() {
    return fs::absolute(fs::path(VELTRA_EXE));
}

// The log of this user's real local data folder, the one veltra.exe writes to. The system
// allocates the folder string, so it is copied into the path before it is freed.
fs::path log_file() {
    wchar_t* folder = nullptr;
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &folder)));
    fs::path path = fs::path(folder) / "com.veltra.desktop" / "logs" / "veltra.log";
    ::CoTaskMemFree(folder);
    return path;
}

// A log that does not exist yet counts as empty, so the first run in a new prefix reads it from
// the start. The error code has to be checked, because file_size reports a failure as the largest
// possible number.
std::uintmax_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// What the log gained since `offset`.
std::string log_since(std::uintmax_t offset) {
    // Binary mode keeps line ends as they are, so that the offset, a byte count from file_size,
    // fits the stream's position. A log that cannot be opened gives an empty text.
    std::ifstream in(log_file(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts veltra.exe in its desktop mode, in test mode with `browser` as its browser (by
// default one that cannot start, so that no window opens); `child_mode` is handed to the
// browser as the test program's child mode.
Handle start_veltra(const std::wstring& browser = L"C:\\nowhere\\no-browser.exe",
                    const std::wstring& child_mode = L"") {
    ::SetEnvironmentVariableW(L"VELTRA_TEST_MODE", L"1");
    ::SetEnvironmentVariableW(L"VELTRA_BROWSER", browser.c_str());
    ::SetEnvironmentVariableW(L"VELTRA_HEADLESS", nullptr);
    // Without a mode the variable is left unset, because the call at the end of every start
    // removes it again.
    if (!child_mode.empty())
        ::SetEnvironmentVariableW(test::kTestChildVariable, child_mode.c_str());
    // The quotes keep a path with spaces in one piece. The string is not const because
    // CreateProcessW may write into its command line.
    std::wstring command = L"\"" + veltra_exe().wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // With no environment block of its own the new process gets a copy of this one's variables.
    // They must be set before this call, and can be removed right after it so that later children
    // do not inherit them.
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                          nullptr, nullptr, &startup, &info);
    ::SetEnvironmentVariableW(L"VELTRA_BROWSER", nullptr);
    ::SetEnvironmentVariableW(L"VELTRA_TEST_MODE", nullptr);
    ::SetEnvironmentVariableW(test::kTestChildVariable, nullptr);
    if (!started) {
        ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
        // An empty handle tells the caller that nothing was started; each caller asserts on it
        // before waiting.
        return Handle();
    }
    ::CloseHandle(info.hThread);
    // The thread handle is not needed and is closed; the process handle passes to the caller, who
    // waits on it and reads the exit code through it.
    return Handle(info.hProcess);
}

// Gives the exit code, or 0xFFFFFFFF when the process outlived the time and had to be ended.
// Ending it matters because a leftover program would hold the single-instance guard and upset the
// tests after it.
DWORD wait_for_exit(const Handle& process, DWORD milliseconds) {
    if (::WaitForSingleObject(process.get(), milliseconds) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.get(), 99);
        ::WaitForSingleObject(process.get(), 10000);
        return 0xFFFFFFFF;
    }
    DWORD code = 0xFFFFFFFF;
    ::GetExitCodeProcess(process.get(), &code);
    return code;
}

// The host window is message-only, so it is searched for under HWND_MESSAGE; a normal enumeration
// of top-level windows does not list it. The temporary string ends in a null and lives until the
// call is over.
HWND find_host_window() {
    return ::FindWindowExW(HWND_MESSAGE, nullptr, std::wstring(kHostWindowClass).c_str(), nullptr);
}

// The host window exists once the single-instance guard has passed; messages posted to it
// wait until its loop runs, after setup.
HWND wait_for_host_window(const Handle& process) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
        if (HWND window = find_host_window())
            return window;
        // A wait of zero only asks whether the process has ended. If it has, its window can no
        // longer come, and the test need not sit out the 90 seconds.
        if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0)
            return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

bool has(const std::string& log, std::string_view text) {
    return log.find(text) != std::string::npos;
}

// Takes two real launches through the guard and ends the first by its tray menu. The log is read
// last, after both processes have ended, so it holds their closing lines too.
TEST(WindowsDesktop, TrayQuitSecondLaunchAndCleanUp) {
    // With another Veltra running, the first launch here would count as the second one and end at
    // once.
    ASSERT_EQ(find_host_window(), nullptr) << "another Veltra runs in this Wine prefix";
    // Taken before the start, so that lines of earlier runs cannot satisfy the checks below.
    const auto offset = file_size_or_zero(log_file());
    Handle first = start_veltra();
    ASSERT_TRUE(first);
    HWND host = wait_for_host_window(first);
    ASSERT_NE(host, nullptr) << log_since(offset);

    // A second launch ends at once with code 0 and asks the first for its window.
    Handle second = start_veltra();
    ASSERT_TRUE(second);
    EXPECT_EQ(wait_for_exit(second, 60000), 0u);
    // WAIT_TIMEOUT from a wait of zero means the first program still runs; the second launch must
    // not have ended or replaced it.
    EXPECT_EQ(::WaitForSingleObject(first.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    // The menu's "Quit", as the menu itself sends it; it ends the program after the clean-up.
    ASSERT_TRUE(::PostMessageW(host, WM_COMMAND, MAKEWPARAM(*tray_command_id("quit"), 0), 0));
    EXPECT_EQ(wait_for_exit(first, 90000), 0u);
    // The window has to be gone as well, since the suite below refuses to start while one exists.
    EXPECT_EQ(find_host_window(), nullptr);

    const std::string log = log_since(offset);
    EXPECT_TRUE(has(log, "tray icon added to the notification area")) << log;
    // The browser that cannot start is reported; the program kept running with its tray.
    EXPECT_TRUE(has(log, "could not open the main window")) << log;
    EXPECT_TRUE(has(log, "a second launch asked for the main window")) << log;
    EXPECT_TRUE(has(log, "Veltra closed after its clean-up")) << log;
}

// --- veltra.exe with the test browser ------------------------------------------------------
// The test program's "browser" child stands in for Edge: a plain window per page window. The
// test talks to the bridge as each window's page would and reads the window's state back.

using json::Json;

// The log lies in "logs" below the data folder, so two steps up from
// "com.veltra.desktop/logs/veltra.log" lead to "com.veltra.desktop".
fs::path data_folder() {
    return log_file().parent_path().parent_path();
}

// The test browser started for one page window.
struct BrowserOf {
    std::string address;  // the page's one-time address
    // Taken from the name of the record file, and used to find the window that belongs to this one
    // browser.
    DWORD pid = 0;
    HWND window = nullptr;
};

// Polls a condition that another process brings about. The check runs at least once, and once more
// after the last sleep, so a change just before the deadline still counts. It runs many times, so
// it must bear repeating.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!check()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The class is compared but not the visibility, so a hidden browser window is found too. Null
// means that the process has no such window yet.
HWND browser_window_of(DWORD pid) {
    struct Search {
        DWORD pid;
        HWND found;
    } search{pid, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            ::GetClassNameW(window, name, 64);
            if (owner == s->pid && std::wstring_view(name) == test::kTestBrowserClass) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The browser started for the window `label`, once it shows its window.
std::optional<BrowserOf> wait_for_browser(const fs::path& records, std::string_view label) {
    // Kept outside the polling, so that a record found in one round is still known in the next
    // while its window is awaited.
    std::optional<BrowserOf> found;
    eventually([&] {
        // A folder that cannot be read gives no entries in this round instead of an exception.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(records, ec)) {
            if (entry.path().extension() != ".args")
                continue;
            for (const auto& line : test::recorded_arguments(entry.path(), 0))
                if (line.starts_with("--app=") && line.ends_with(fmt::format("&window={}", label)))
                    found = BrowserOf{.address = line.substr(6),
                                      .pid = static_cast<DWORD>(std::stoul(entry.path().stem().string())),
                                      .window = nullptr};
        }
        // The record can exist before the window does, so the window is looked up again in each
        // round.
        if (found)
            found->window = browser_window_of(found->pid);
        return found && found->window;
    });
    // A browser that was recorded but never got a window counts as not found, so callers can use
    // the window without a check of their own.
    return found && found->window ? found : std::nullopt;
}

// A press or release of the left button over the middle of `window`.
void press_primary_button(HWND window, bool down) {
    // The cursor is moved first, because a button event without coordinates takes effect wherever
    // the cursor is. Each press needs a matching release, or the button stays down for the tests
    // that follow.
    RECT rect{};
    ::GetWindowRect(window, &rect);
    ::SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    ::SendInput(1, &input, sizeof input);
}

// One veltra.exe for the whole suite, in the order of its tests: the main window's
// operations, the mini window, the page's file-open dialog and the displays, then closing.
class WindowsBrowserHost : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A failed assertion leaves this function early with `page` still null, and SetUp then
        // fails each test of the suite.
        ASSERT_EQ(find_host_window(), nullptr) << "another Veltra runs in this Wine prefix";
        std::error_code ec;
        // A saved place from an earlier run would win over the default corner that the mini
        // window's test expects, so it goes before the program starts.
        fs::remove(data_folder() / "mini-monitor.json", ec);
        records = std::make_unique<test::TempDir>();
        log_offset = file_size_or_zero(log_file());
        // The test program acts as the browser, and the child mode names the folder where each
        // browser leaves its records.
        veltra = start_veltra(test::test_program().wstring(), L"browser:" + records->path().wstring());
        ASSERT_TRUE(veltra);
        host = wait_for_host_window(veltra);
        ASSERT_NE(host, nullptr) << log_since(log_offset);
        main_browser = wait_for_browser(records->path(), "main");
        ASSERT_TRUE(main_browser) << log_since(log_offset);
        // The address works only once, so the suite connects here a single time and all tests
        // share the connection.
        page = test::BridgeClient::connect(main_browser->address);
    }
    static void TearDownTestSuite() {
        page.reset();
        // Only needed when the closing test did not run or failed; after a normal run the program
        // has already ended.
        if (veltra && ::WaitForSingleObject(veltra.get(), 0) == WAIT_TIMEOUT) {
            ::PostMessageW(host, WM_COMMAND, MAKEWPARAM(*tray_command_id("quit"), 0), 0);
            wait_for_exit(veltra, 90000);
        }
        // The program is let go before its records folder is removed, because the browsers it
        // started write there.
        veltra = Handle();
        records.reset();
    }
    // A fatal failure here keeps the test body from running, so the bodies can use `page` and
    // `main_browser` unchecked.
    void SetUp() override {
        if (!page)
            GTEST_FAIL() << "veltra.exe did not start with the test browser";
    }

    // The `err` text of a refused call, or empty.
    static std::string refusal(const std::optional<Json>& reply) {
        // A missing reply and a successful one both give an empty text. A test for success
        // therefore has to look for "ok" itself, while a test for refusal compares with a text
        // that is not empty.
        return reply && reply->contains("err") && (*reply)["err"].is_string()
                   ? (*reply)["err"].get<std::string>()
                   : std::string();
    }

    // The shared state is static because GoogleTest creates a new fixture object for every test,
    // while the program and its windows live through the whole suite.
    static inline std::unique_ptr<test::TempDir> records;
    static inline std::uintmax_t log_offset = 0;
    static inline Handle veltra;
    static inline HWND host = nullptr;
    static inline std::optional<BrowserOf> main_browser;
    static inline std::unique_ptr<test::BridgeClient> page;
};

// One window goes from minimised to maximised and back to normal, so each step relies on the state
// the step before it left.
TEST_F(WindowsBrowserHost, MinimiseAndMaximiseReachTheBrowserWindow) {
    page->call_ok("plugin:window|minimize");
    // The window belongs to another process and may change after the reply has come, so its state
    // is polled.
    EXPECT_TRUE(eventually([] { return ::IsIconic(main_browser->window) != FALSE; })) << "not minimised";
    page->call_ok("plugin:window|toggle_maximize");
    EXPECT_TRUE(eventually([] { return ::IsZoomed(main_browser->window) != FALSE; })) << "not maximised";
    // The drag region's double press toggles the same way.
    page->call_ok("plugin:window|internal_toggle_maximize");
    // Both states are checked, since a window that went back to minimised is not maximised either.
    EXPECT_TRUE(eventually([] {
        return !::IsZoomed(main_browser->window) && !::IsIconic(main_browser->window);
    })) << "not restored";
    // A window command that is not offered to the page must come back as an error.
    EXPECT_NE(refusal(page->call("plugin:window|set_title", Json{{"value", "x"}})), "");
}

TEST_F(WindowsBrowserHost, DragMovesOnlyOnAHeldPress) {
    // The browser's record of a move request; the test tells from its presence alone whether one
    // arrived.
    const fs::path moved = records->path() / fmt::format("{}.moved", main_browser->pid);
    // Without a press the request is refused with this exact text, which the loop below uses to
    // tell "not seen yet" from any other answer.
    EXPECT_EQ(refusal(page->call("plugin:window|start_dragging")), "no mouse button is held on the window");
    EXPECT_FALSE(fs::exists(moved));
    ::SetForegroundWindow(main_browser->window);
    press_primary_button(main_browser->window, true);
    // The high bit means the button is down at this moment. The value only makes the skip message
    // more precise.
    const bool seen_here = (::GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
    // Wine shows the press to other processes only once the window's thread has taken it from
    // its queue.
    std::optional<Json> reply;
    // Up to 20 tries, 100 ms apart, give the press about two seconds to show. Any other answer, be
    // it success or a different error, ends the loop.
    for (int attempt = 0; attempt < 20; ++attempt) {
        reply = page->call("plugin:window|start_dragging");
        if (refusal(reply) != "no mouse button is held on the window")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Released before anything can skip or fail, because leaving the test early would keep the
    // button held for the next one.
    press_primary_button(main_browser->window, false);
    if (refusal(reply) == "no mouse button is held on the window")
        GTEST_SKIP() << "Wine did not report the injected button press to veltra.exe (to this program "
                     << (seen_here ? "it did" : "neither") << ")";
    ASSERT_TRUE(reply && reply->contains("ok")) << (reply ? json::dump_compact(*reply) : "no reply");
    EXPECT_TRUE(eventually([&] { return fs::exists(moved); })) << "the window got no move request";
}

// Opens the mini window without a saved place, checks where it lands, then closes it and checks
// what was saved.
TEST_F(WindowsBrowserHost, MiniWindowIsPlacedSizedAndKeptOnTop) {
    EXPECT_EQ(page->call_ok("mini_monitor_set", Json{{"open", true}}), Json(true));
    auto mini = wait_for_browser(records->path(), "mini");
    ASSERT_TRUE(mini) << log_since(log_offset);
    HDC screen = ::GetDC(nullptr);
    // 96 dots per inch is a scale of 1; a screen set to 120 gives 1.25.
    const double scale = ::GetDeviceCaps(screen, LOGPIXELSX) / 96.0;
    ::ReleaseDC(nullptr, screen);
    // No saved place: the primary monitor's top-right corner.
    const LONG x = ::GetSystemMetrics(SM_CXSCREEN) - static_cast<LONG>(248 * scale);
    const LONG y = static_cast<LONG>(16 * scale);
    // On a 1920 pixel wide screen at scale 1, x is 1920 - 248 = 1672, and the width of 232 leaves
    // 16 pixels to the right edge, as many as above. At 1.25 the size becomes 290 by 185 and x
    // becomes 1610.
    const LONG width = static_cast<LONG>(232 * scale), height = static_cast<LONG>(148 * scale);
    // The place is that of the outer window, but the size is that of the client area, which the
    // page fills; a frame would make the outer size larger.
    auto fitted = [&] {
        RECT outer{}, client{};
        ::GetWindowRect(mini->window, &outer);
        ::GetClientRect(mini->window, &client);
        return (::GetWindowLongW(mini->window, GWL_EXSTYLE) & WS_EX_TOPMOST) && outer.left == x &&
               outer.top == y && client.right == width && client.bottom == height;
    };
    EXPECT_TRUE(eventually(fitted)) << "the mini window is not on top at its place and size";
    EXPECT_EQ(page->call_ok("mini_monitor_open"), Json(true));

    EXPECT_EQ(page->call_ok("mini_monitor_set", Json{{"open", false}}), Json(false));
    // The mini window has to be destroyed on closing; hiding it would not pass.
    EXPECT_TRUE(eventually([&] { return !::IsWindow(mini->window); })) << "the mini window stayed";
    EXPECT_EQ(page->call_ok("mini_monitor_open"), Json(false));
    // The window was not moved, so the saved place must be the corner computed above, in the same
    // scaled pixels.
    const auto saved = json::parse_strict(test::read_text(data_folder() / "mini-monitor.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (Json{{"x", x}, {"y", y}}));
}

TEST_F(WindowsBrowserHost, PageFileOpenIsServed) {
    // In test mode the host answers the page's test path instead of showing the dialog.
    const Json args{
        {"multiple", false},
        {"directory", false},
        {"filters", Json::array({Json{{"name", "Programs"}, {"extensions", Json::array({"exe"})}}})},
        {"testPath", "C:\\Games\\Racer.EXE"}};
    EXPECT_EQ(page->call_ok("plugin:dialog|open", args), Json("C:\\Games\\Racer.EXE"));
    // Without a test path the answer is null, which is how the page sees a cancelled dialog.
    Json cancelled = args;
    cancelled.erase("testPath");
    EXPECT_EQ(page->call_ok("plugin:dialog|open", cancelled), Json(nullptr));
    // The page may not ask for every file through a "*" extension; the call is refused even though
    // a test path is given.
    Json wildcard = args;
    wildcard["filters"][0]["extensions"] = Json::array({"*"});
    EXPECT_NE(refusal(page->call("plugin:dialog|open", wildcard)), "");
}

TEST_F(WindowsBrowserHost, InventoryListsTheDisplays) {
    const Json inventory = page->call_ok("pc_inventory", Json::object(), std::chrono::seconds(60));
    ASSERT_TRUE(inventory.contains("displays")) << json::dump_compact(inventory);
    const Json& displays = inventory["displays"];
    // Stops before displays[0] is read from an empty list.
    ASSERT_FALSE(displays.empty()) << json::dump_compact(inventory);
    EXPECT_EQ(displays[0]["primary"], Json(true));
    // SM_CXSCREEN and SM_CYSCREEN describe the primary monitor, which is why the first entry must
    // be the primary one.
    EXPECT_EQ(displays[0]["width"], Json(::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(displays[0]["height"], Json(::GetSystemMetrics(SM_CYSCREEN)));
}

// Has to stay the last test of the suite, because its second close ends the program that the other
// tests share.
TEST_F(WindowsBrowserHost, CloseHidesToTrayThenQuits) {
    // The whole settings object is read, changed in one field and sent back, so the other settings
    // keep their values.
    Json settings = page->call_ok("get_settings");
    ASSERT_TRUE(settings.is_object());
    settings["minimizeToTray"] = true;
    page->call_ok("update_settings", Json{{"settings", settings}});
    page->call_ok("plugin:window|close");
    EXPECT_TRUE(eventually([] { return !::IsWindowVisible(main_browser->window); })) << "not hidden";
    // Hidden, not closed: the window handle is still valid and the program still runs, so the tray
    // can show the same window again.
    EXPECT_TRUE(::IsWindow(main_browser->window));
    EXPECT_EQ(::WaitForSingleObject(veltra.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The tray's "Open Veltra" shows the same window again.
    ASSERT_TRUE(::PostMessageW(host, WM_COMMAND, MAKEWPARAM(*tray_command_id("open"), 0), 0));
    EXPECT_TRUE(eventually([] { return ::IsWindowVisible(main_browser->window) != FALSE; }))
        << "not shown again";

    // The same close command now ends the program, since only this setting has changed.
    settings["minimizeToTray"] = false;
    page->call_ok("update_settings", Json{{"settings", settings}});
    page->call_ok("plugin:window|close");
    // This waits for the program itself; the browser is a process of its own, so its window is
    // checked separately afterwards.
    EXPECT_EQ(wait_for_exit(veltra, 90000), 0u) << log_since(log_offset);
    EXPECT_TRUE(eventually([] { return !::IsWindow(main_browser->window); })) << "the browser window stayed";
}

}  // namespace
}  // namespace veltra::platform::windows
