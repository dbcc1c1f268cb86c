import type { PriorityClass } from "../ipc/replies";
export type { PriorityClass } from "../ipc/replies";

// Display texts of values. A missing or invalid value is "Unavailable", never a zero.

export const UNAVAILABLE = "Unavailable";

export const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

const BYTE_UNITS = ["B", "KB", "MB", "GB", "TB", "PB"];

export function formatBytes(value: number | null | undefined, decimals = 1): string {
    if (!isNumber(value) || value < 0) return UNAVAILABLE;
    if (value < 1024) return `${Math.round(value)} B`;
    let n = value;
    let unit = 0;
    while (n >= 1024 && unit < BYTE_UNITS.length - 1) {
        n /= 1024;
        unit++;
    }
    return `${n >= 100 ? n.toFixed(0) : n.toFixed(decimals)} ${BYTE_UNITS[unit]}`;
}

export function formatRate(bytesPerSecond: number | null | undefined): string {
    if (!isNumber(bytesPerSecond)) return UNAVAILABLE;
    return `${formatBytes(Math.max(bytesPerSecond, 0))}/s`;
}

export function formatPercent(value: number | null | undefined, decimals = 0): string {
    return isNumber(value) ? `${value.toFixed(decimals)}%` : UNAVAILABLE;
}

export function formatTemperature(celsius: number | null | undefined): string {
    return isNumber(celsius) ? `${celsius.toFixed(0)} °C` : UNAVAILABLE;
}

export function formatFrequency(mhz: number | null | undefined): string {
    if (!isNumber(mhz) || mhz <= 0) return UNAVAILABLE;
    return mhz >= 1000 ? `${(mhz / 1000).toFixed(2)} GHz` : `${mhz.toFixed(0)} MHz`;
}

export function formatDuration(seconds: number | null | undefined): string {
    if (!isNumber(seconds) || seconds < 0) return UNAVAILABLE;
    const whole = Math.floor(seconds);
    const d = Math.floor(whole / 86400);
    const h = Math.floor((whole % 86400) / 3600);
    const m = Math.floor((whole % 3600) / 60);
    const s = whole % 60;
    if (d > 0) return `${d}d ${h}h ${m}m`;
    if (h > 0) return `${h}h ${m}m`;
    if (m > 0) return `${m}m ${s}s`;
    return `${s}s`;
}

export type TimeStamp = string | number | null | undefined;

function toMillis(stamp: string | number): number {
    return typeof stamp === "number" ? stamp : Date.parse(stamp);
}

export function formatDateTime(stamp: TimeStamp): string {
    if (stamp === null || stamp === undefined || stamp === "") return UNAVAILABLE;
    const ms = toMillis(stamp);
    if (!Number.isFinite(ms)) return UNAVAILABLE;
    return new Date(ms).toLocaleString(undefined, {
        year: "numeric",
        month: "short",
        day: "numeric",
        hour: "2-digit",
        minute: "2-digit",
    });
}

export function formatRelativeTime(stamp: TimeStamp, now: number = Date.now()): string {
    if (stamp === null || stamp === undefined || stamp === "") return "never";
    const ms = toMillis(stamp);
    if (!Number.isFinite(ms)) return UNAVAILABLE;
    const age = Math.round((now - ms) / 1000);
    if (age < 45) return "just now";
    if (age < 3600) return `${Math.round(age / 60)} min ago`;
    if (age < 86400) return `${Math.round(age / 3600)} h ago`;
    return `${Math.round(age / 86400)} d ago`;
}

const PRIORITY_LABELS: Record<PriorityClass, string> = {
    idle: "Low",
    belowNormal: "Below normal",
    normal: "Normal",
    aboveNormal: "Above normal",
    high: "High",
    realtime: "Realtime",
};

// What a priority choice offers; realtime is only ever shown, never offered.
export const priorityChoices: PriorityClass[] = ["idle", "belowNormal", "normal", "aboveNormal", "high"];

export function priorityLabel(value: unknown): string {
    return typeof value === "string" && Object.hasOwn(PRIORITY_LABELS, value)
        ? PRIORITY_LABELS[value as PriorityClass]
        : UNAVAILABLE;
}

export function clampPercent(value: number | null | undefined): number {
    return isNumber(value) ? Math.min(Math.max(value, 0), 100) : 0;
}

export type Level = "ok" | "warn" | "crit";

// One pair of thresholds everywhere: warn from 75, crit from 90.
export function percentLevel(value: number | null | undefined): Level {
    const v = clampPercent(value);
    return v >= 90 ? "crit" : v >= 75 ? "warn" : "ok";
}
