import { invoke, ipc } from "./api";

// The desktop window and the Windows build's browser windows show the page's file dialog; the
// Linux build's headless pages have none. The Windows build's pages open only on that machine.
export const hostHasFileDialog = () => ipc().kind === "webkit" || /\bWindows\b/.test(navigator.userAgent);

// The shell's file-open dialog for one file of one type: the chosen path, or null on cancel.
export const pickFile = (filterName: string, extension: string) =>
    invoke<string | null>("plugin:dialog|open", {
        multiple: false,
        directory: false,
        filters: [{ name: filterName, extensions: [extension] }],
    });
