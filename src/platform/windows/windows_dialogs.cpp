#include "platform/windows/windows_dialogs.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shobjidl.h>

#include <thread>

#include <fmt/format.h>

#include "platform/windows/win_util.h"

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

shell::DialogAnswer show_dialog(FileDialogKind kind, const shell::FileDialog& dialog) {
    ComPtr<IFileDialog> picker;
    const CLSID& type = kind == FileDialogKind::Save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog;
    HRESULT hr = ::CoCreateInstance(type, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                    reinterpret_cast<void**>(picker.put()));
    if (FAILED(hr))
        return fail(dialog_error(hr, "create"));
    FILEOPENDIALOGOPTIONS options = 0;
    picker->GetOptions(&options);
    options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
    if (kind == FileDialogKind::Save)
        options |= FOS_OVERWRITEPROMPT;
    else
        options |= FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
    picker->SetOptions(options);
    const std::wstring title = to_wide(dialog.title);
    picker->SetTitle(title.c_str());
    const std::wstring filter_name = to_wide(dialog.filter_name);
    const std::wstring pattern = filter_pattern(dialog.filter_extension);
    const COMDLG_FILTERSPEC filter{filter_name.c_str(), pattern.c_str()};
    picker->SetFileTypes(1, &filter);
    picker->SetFileTypeIndex(1);
    if (!dialog.filter_extension.empty()) {
        const std::wstring extension = to_wide(dialog.filter_extension);
        picker->SetDefaultExtension(extension.c_str());
    }
    if (kind == FileDialogKind::Save && !dialog.default_name.empty()) {
        const std::wstring name = to_wide(dialog.default_name);
        picker->SetFileName(name.c_str());
    }

    hr = picker->Show(nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return std::optional<std::filesystem::path>{};
    if (FAILED(hr))
        return fail(dialog_error(hr, "show"));
    ComPtr<IShellItem> item;
    hr = picker->GetResult(item.put());
    if (FAILED(hr))
        return fail(dialog_error(hr, "result"));
    wchar_t* path = nullptr;
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    if (FAILED(hr) || !path) {
        ::CoTaskMemFree(path);
        return fail(AppError::invalid_input("unusable file: the choice is not a file-system path"));
    }
    std::filesystem::path chosen(path);
    ::CoTaskMemFree(path);
    return std::optional<std::filesystem::path>(std::move(chosen));
}

}  // namespace

std::wstring filter_pattern(std::string_view extension) {
    while (!extension.empty() && extension.front() == '.')
        extension.remove_prefix(1);
    if (extension.empty())
        return L"*.*";
    return L"*." + to_wide(extension);
}

shell::DialogAnswer run_file_dialog(FileDialogKind kind, const shell::FileDialog& dialog) {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (init == RPC_E_CHANGED_MODE) {
        // This thread joined the multithreaded apartment before: the dialog gets a thread of
        // its own in a single-threaded one, as it requires.
        std::optional<shell::DialogAnswer> answer;
        std::thread([&] { answer.emplace(run_file_dialog(kind, dialog)); }).join();
        return std::move(*answer);
    }
    if (FAILED(init))
        return fail(dialog_error(init, "COM"));
    auto answer = show_dialog(kind, dialog);
    ::CoUninitialize();
    return answer;
}

}  // namespace veltra::platform::windows
