#include "platform/windows/windows_dialogs.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shobjidl.h>

#include <thread>

#include <fmt/format.h>

#include "platform/windows/win_util.h"
#include "shell/headless_host.h"

namespace veltra::platform::windows {

namespace {

// Releases a COM interface it holds.
template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() {
        if (m_ptr)
            m_ptr->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T** put() { return &m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

  private:
    T* m_ptr = nullptr;
};

AppError dialog_error(HRESULT hr, std::string_view what) {
    return AppError::other(fmt::format("the file dialog failed ({}): {}", what,
                                       hresult_message(static_cast<std::uint32_t>(hr))));
}

// Everything one dialog is shown with.
struct DialogSetup {
    FileDialogKind kind = FileDialogKind::Open;
    std::wstring title;  // empty: the system's own
    std::wstring default_name;
    std::wstring default_extension;
    std::vector<FilterSpec> filters;
    bool folder = false;
    HWND owner = nullptr;
};

shell::DialogAnswer show_dialog(const DialogSetup& setup) {
    ComPtr<IFileDialog> picker;
    const CLSID& type = setup.kind == FileDialogKind::Save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog;
    HRESULT hr = ::CoCreateInstance(type, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                    reinterpret_cast<void**>(picker.put()));
    if (FAILED(hr))
        return fail(dialog_error(hr, "create"));
    FILEOPENDIALOGOPTIONS options = 0;
    picker->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    if (setup.kind == FileDialogKind::Save)
        options |= FOS_OVERWRITEPROMPT;
    else
        options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
    if (setup.folder)
        options |= FOS_PICKFOLDERS;
    picker->SetOptions(options);
    if (!setup.title.empty())
        picker->SetTitle(setup.title.c_str());
    if (!setup.filters.empty()) {
        std::vector<COMDLG_FILTERSPEC> specs;
        for (const auto& filter : setup.filters)
            specs.push_back({filter.name.c_str(), filter.pattern.c_str()});
        picker->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
        picker->SetFileTypeIndex(1);
    }
    if (!setup.default_extension.empty())
        picker->SetDefaultExtension(setup.default_extension.c_str());
    if (!setup.default_name.empty())
        picker->SetFileName(setup.default_name.c_str());

    hr = picker->Show(setup.owner);
    if (FAILED(hr))
        return dialog_answer(hr, {});
    ComPtr<IShellItem> item;
    hr = picker->GetResult(item.put());
    if (FAILED(hr))
        return fail(dialog_error(hr, "result"));
    wchar_t* path = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    const std::wstring chosen = SUCCEEDED(hr) && path ? path : L"";
    ::CoTaskMemFree(path);
    return dialog_answer(S_OK, chosen);
}

// Runs `setup` in a single-threaded apartment, as the dialogs require.
shell::DialogAnswer show_in_apartment(const DialogSetup& setup) {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (init == RPC_E_CHANGED_MODE) {
        // This thread joined the multithreaded apartment before: the dialog gets a thread of
        // its own.
        std::optional<shell::DialogAnswer> answer;
        std::thread([&] { answer.emplace(show_in_apartment(setup)); }).join();
        return std::move(*answer);
    }
    if (FAILED(init))
        return fail(dialog_error(init, "COM"));
    auto answer = show_dialog(setup);
    ::CoUninitialize();
    return answer;
}

}  // namespace

std::wstring filter_pattern(std::string_view extension) {
    while (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    if (extension.empty())
        return L"*.*";
    return L"*." + to_wide(extension);
}

std::vector<FilterSpec> filter_specs(const std::vector<shell::FileFilter>& filters) {
    std::vector<FilterSpec> specs;
    for (const auto& filter : filters) {
        FilterSpec spec{.name = to_wide(filter.name), .pattern = {}};
        for (const auto& extension : filter.extensions) {
            if (!spec.pattern.empty())
                spec.pattern += L';';
            spec.pattern += filter_pattern(extension);
        }
        if (spec.pattern.empty())
            spec.pattern = filter_pattern("");
        specs.push_back(std::move(spec));
    }
    return specs;
}

shell::DialogAnswer dialog_answer(std::int32_t shown, std::wstring_view path) {
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return std::optional<std::filesystem::path>{};
    if (FAILED(shown))
        return fail(dialog_error(shown, "show"));
    if (path.empty())
        return fail(AppError::invalid_input("unusable file: the choice is not a file-system path"));
    return std::optional<std::filesystem::path>(std::filesystem::path(path));
}

shell::DialogAnswer run_file_dialog(FileDialogKind kind, const shell::FileDialog& dialog) {
    DialogSetup setup{
        .kind = kind,
        .title = to_wide(dialog.title),
        .default_name = kind == FileDialogKind::Save ? to_wide(dialog.default_name) : std::wstring(),
        .default_extension = to_wide(dialog.filter_extension),
        .filters = {FilterSpec{.name = to_wide(dialog.filter_name),
                               .pattern = filter_pattern(dialog.filter_extension)}},
    };
    return show_in_apartment(setup);
}

shell::DialogAnswer run_page_open_dialog(const shell::OpenDialog& dialog, void* owner) {
    if (shell::test_mode_enabled())
        return shell::headless_open_dialog(dialog);
    DialogSetup setup{
        .kind = FileDialogKind::Open,
        .filters = dialog.directory ? std::vector<FilterSpec>{} : filter_specs(dialog.filters),
        .folder = dialog.directory,
        .owner = static_cast<HWND>(owner),
    };
    return show_in_apartment(setup);
}

}  // namespace veltra::platform::windows
