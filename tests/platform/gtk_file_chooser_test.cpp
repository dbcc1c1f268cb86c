// The window host's file-open dialog, a GTK file chooser, in this process on the virtual
// display of the desktop tests (the ctest entry `desktop_window`).

#if VELTRA_DESKTOP

#include "platform/linux/gtk_file_chooser.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace veltra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the main loop until `condition` holds or the time is up.
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
    // The condition is tested before the clock, so one that already holds returns true without a
    // turn of the loop. A condition that never holds makes this a plain timed pump, which is how
    // some callers use it.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        // FALSE keeps the call from blocking when nothing is pending, so the deadline is still
        // looked at. The 2 ms sleep stops an idle loop from spinning.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

// Searches the process's own top-level windows, because the tests get no widget back from
// `open_file_chooser`. The type check passes over the parent window, and the result is null while
// no chooser is visible.
GtkFileChooser* open_chooser() {
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_FILE_CHOOSER(w->data);
    // Frees the list cells only; the windows stay with GTK.
    g_list_free(windows);
    return found;
}

// Asks the filter about a bare name, with no file behind it. `contains` tells GTK which fields of
// `info` are filled in.
bool shows(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

class DesktopWindowFileChooser : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("VELTRA_DESKTOP_SESSION") || !std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display of its own: run the ctest entry desktop_window";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_widget_show(parent);
    }
    void TearDown() override {
        // Null after a skipped set-up, and also when a test destroyed the window itself and
        // cleared the pointer.
        if (parent)
            gtk_widget_destroy(parent);
        // Pumps for the full 50 ms so that work the destruction left on the main loop can run
        // before the next test.
        pump_until([] { return false; }, 50ms);
    }

    // Opens the chooser for programs and waits until it is on the screen.
    GtkFileChooser* open(std::optional<shell::DialogAnswer>& answer, bool directory = false) {
        shell::OpenDialog dialog{.directory = directory, .filters = {{"Programs", {"exe"}}}};
        // The callback writes through a reference, so the caller's `answer` has to outlive the
        // chooser.
        open_file_chooser(GTK_WINDOW(parent), dialog,
                          [&answer](shell::DialogAnswer a) { answer = std::move(a); });
        GtkFileChooser* chooser = nullptr;
        // EXPECT, since an ASSERT can't be used in a function that returns a value. Callers check
        // the pointer themselves.
        EXPECT_TRUE(pump_until(
            [&] { return (chooser = open_chooser()) && gtk_widget_get_mapped(GTK_WIDGET(chooser)); }));
        return chooser;
    }

    GtkWidget* parent = nullptr;
};

TEST_F(DesktopWindowFileChooser, OpensModalWithItsFilterAndClosingItAnswersACancel) {
    std::optional<shell::DialogAnswer> answer;
    GtkFileChooser* chooser = open(answer);
    ASSERT_TRUE(chooser);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(chooser)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(parent));
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    ASSERT_EQ(g_slist_length(filters), 1u);
    auto* programs = GTK_FILE_FILTER(filters->data);
    // Only the list is freed here. The filter belongs to the chooser, so `programs` stays usable
    // below.
    g_slist_free(filters);
    EXPECT_STREQ(gtk_file_filter_get_name(programs), "Programs");
    // The extension in any letter case, and nothing else.
    EXPECT_TRUE(shows(programs, "Racer.EXE"));
    EXPECT_TRUE(shows(programs, "racer.exe"));
    EXPECT_FALSE(shows(programs, "racer.exe.txt"));
    EXPECT_FALSE(shows(programs, "notes.txt"));
    EXPECT_FALSE(answer) << "no answer while the chooser is open";

    // What the window manager's close button does.
    gtk_window_close(GTK_WINDOW(chooser));
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value()) << app_error_message(answer->error());
    // Three layers: `answer` is set once the callback has run, `*answer` holds a value and not an
    // error, and `**answer` is the path, empty for a cancel.
    EXPECT_EQ(**answer, std::nullopt);
    EXPECT_FALSE(pump_until([] { return open_chooser() != nullptr; }, 200ms)) << "the chooser is gone";
}

TEST_F(DesktopWindowFileChooser, AnswersTheChosenFile) {
    test::TempDir dir;
    const fs::path game = dir / "Racer.EXE";
    std::ofstream(game) << "game";
    std::optional<shell::DialogAnswer> answer;
    GtkFileChooser* chooser = open(answer);
    ASSERT_TRUE(chooser);
    ASSERT_TRUE(gtk_file_chooser_select_filename(chooser, game.c_str()));
    // The chooser selects it once it has read the folder.
    ASSERT_TRUE(pump_until([&] {
        // GTK returns a new string or null, and null counts as not selected yet.
        gchar* name = gtk_file_chooser_get_filename(chooser);
        const bool selected = name && game == name;
        g_free(name);
        return selected;
    }));
    // Emits the response directly, with no button press.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    ASSERT_TRUE(answer->has_value()) << app_error_message(answer->error());
    EXPECT_EQ(**answer, game);
}

TEST_F(DesktopWindowFileChooser, FolderChooserAndAParentThatGoesAwayAnswerOnce) {
    std::optional<shell::DialogAnswer> answer;
    // Counted apart from `answer`, which would look the same after a second call.
    int answers = 0;
    shell::OpenDialog dialog{.directory = true};
    open_file_chooser(GTK_WINDOW(parent), dialog, [&](shell::DialogAnswer a) {
        ++answers;
        answer = std::move(a);
    });
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(pump_until([&] { return (chooser = open_chooser()) != nullptr; }));
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // The window that asked closes: the chooser goes with it and the caller still hears back.
    gtk_widget_destroy(parent);
    // Keeps `TearDown` from destroying the window a second time.
    parent = nullptr;
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    // Gives a late second answer 100 ms to arrive before the count is checked.
    pump_until([] { return false; }, 100ms);
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, std::nullopt);
}

}  // namespace
}  // namespace veltra::platform

#endif
