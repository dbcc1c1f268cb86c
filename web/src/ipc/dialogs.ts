import { invoke, ipc } from "./api";

// Only the desktop window shows the page's file dialog; pages served by the loopback server
// (headless, and the Windows build's browser windows) have none.
export const hostHasFileDialog = () => ipc().kind === "webkit";

// The shell's file-open dialog for one file of one type: the chosen path, or null on cancel.
export const pickFile = (filterName: string, extension: string) =>
    invoke<string | null>("plugin:dialog|open", {
        multiple: false,
        directory: false,
        filters: [{ name: filterName, extensions: [extension] }],
    });
