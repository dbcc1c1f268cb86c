import { invoke } from "./api";

// The shell's file-open dialog for one file of one type: the chosen path, or null on cancel.
export const pickFile = (filterName: string, extension: string) =>
    invoke<string | null>("plugin:dialog|open", {
        multiple: false,
        directory: false,
        filters: [{ name: filterName, extensions: [extension] }],
    });
