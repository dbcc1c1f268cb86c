#pragma once

// The system's file dialogs (IFileSaveDialog, IFileOpenDialog). They wait for the user, so
// they run on the calling thread, a blocking-pool thread or one of their own, with COM set
// up there.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/desktop.h"

namespace veltra::platform::windows {

enum class FileDialogKind { Save, Open };

// One entry of the dialog's file-type list, as COMDLG_FILTERSPEC takes it.
struct FilterSpec {
    std::wstring name;
    std::wstring pattern;  // "*.exe;*.com"
    bool operator==(const FilterSpec&) const = default;
};

// A cancel is none; a choice outside the file system is "unusable file: {}".
shell::DialogAnswer run_file_dialog(FileDialogKind kind, const shell::FileDialog& dialog);

// The page's file-open dialog, owned by `owner` (a window handle; null for none), on this
// thread. In test mode it shows nothing and answers the page's test path.
shell::DialogAnswer run_page_open_dialog(const shell::OpenDialog& dialog, void* owner);

// The dialog's one filter pattern: "*.{extension}", or "*.*" without one.
std::wstring filter_pattern(std::string_view extension);

// The page's filters in their order: a filter's extensions joined by ";", all files when it
// lists none. Letter case does not matter to the dialog.
std::vector<FilterSpec> filter_specs(const std::vector<shell::FileFilter>& filters);

// What the dialog answered: `shown` is what Show returned, `path` the choice's file-system
// path (empty when it has none). The user's cancel is none.
shell::DialogAnswer dialog_answer(std::int32_t shown, std::wstring_view path);

}  // namespace veltra::platform::windows
