/*
 * Shows a GTK file or folder chooser without blocking and passes the choice to a callback.
 * open_file_chooser ties a Pending to the dialog as object data; on_response answers through it
 * and destroys the dialog, whose end then runs end_pending. The second answer does nothing after a
 * response, and is the cancel when the dialog went without one.
 */
#include "platform/linux/gtk_file_chooser.h"

#include <utility>

namespace veltra::platform {

namespace {

// Lives as long as the chooser: the answer goes out once, whichever comes first of the
// response and the chooser's end.
struct Pending {
    shell::DialogDone done;
    bool answered = false;

    void answer(shell::DialogAnswer result) {
        if (answered)
            return;
        // Set before the call, so a callback that leads back here cannot be answered twice.
        answered = true;
        done(std::move(result));
    }
};

void on_response(GtkDialog* chooser, gint response, gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        // Null when the choice has no local path, which is reported as an error and not as a
        // cancel.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            pending->answer(std::optional<std::filesystem::path>(name));
            g_free(name);
        } else {
            pending->answer(
                fail(AppError::invalid_input("unusable file: the choice is no file on this machine")));
        }
    } else {
        // Any response other than accept is a cancel, closing the dialog's window included.
        pending->answer(std::optional<std::filesystem::path>{});
    }
    gtk_widget_destroy(GTK_WIDGET(chooser));
}

void end_pending(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    pending->answer(std::optional<std::filesystem::path>{});
    delete pending;
}

}  // namespace

std::string any_case_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
        // Digits and other characters without case stay as they are: "mp4" gives "*.[mM][pP]4".
        if (lower == upper)
            pattern += c;
        else
            pattern += {'[', lower, upper, ']'};
    }
    return pattern;
}

void open_file_chooser(GtkWindow* parent, const shell::OpenDialog& dialog, shell::DialogDone done) {
    const bool folder = dialog.directory;
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        folder ? "Choose a folder" : "Open a file", parent,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    // When the parent goes, the chooser goes with it, and end_pending sends the cancel.
    gtk_window_set_destroy_with_parent(GTK_WINDOW(chooser), TRUE);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    if (!folder) {
        for (const auto& filter : dialog.filters) {
            GtkFileFilter* f = gtk_file_filter_new();
            gtk_file_filter_set_name(f, filter.name.c_str());
            for (const auto& extension : filter.extensions)
                gtk_file_filter_add_pattern(f, any_case_pattern(extension).c_str());
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
        }
    }
    auto* pending = new Pending{.done = std::move(done)};
    // From here the chooser owns `pending`; on_response only borrows it.
    g_object_set_data_full(G_OBJECT(chooser), "veltra-pending", pending, end_pending);
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), pending);
    gtk_widget_show(chooser);
}

}  // namespace veltra::platform
