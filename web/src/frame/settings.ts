export type { Theme, Backdrop, Accent, Glass, Motion, Settings } from "../ipc/replies";

// Windows 11 begins at build 22000; 0 means the build is unknown.
export const isWindows10Build = (build: unknown): boolean => typeof build === "number" && build > 0 && build < 22000;
