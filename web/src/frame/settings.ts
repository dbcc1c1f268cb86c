export type Theme = "dark" | "light" | "system";
export type Backdrop = "acrylic" | "mica" | "solid";
export type Accent = "violet" | "blue" | "teal" | "green" | "orange" | "pink" | "graphite";
export type Glass = "clear" | "regular" | "frosted";
export type Motion = "full" | "reduced";

export interface Settings {
    theme: Theme;
    backdrop: Backdrop;
    accent: Accent;
    glass: Glass;
    motion: Motion;
    setupCompleted: boolean;
    refreshIntervalMs: number;
    minimizeToTray: boolean;
    startMinimized: boolean;
    autoCheckUpdates: boolean;
    memoryAlertEnabled: boolean;
    memoryAlertThreshold: number;
    memoryAlertCooldownSecs: number;
    createRestorePointBeforeOptimization: boolean;
    historyRetentionDays: number;
    gamingAutoDetect: boolean;
}

// Windows 11 begins at build 22000; 0 means the build is unknown.
export const isWindows10Build = (build: unknown): boolean => typeof build === "number" && build > 0 && build < 22000;
