import { describe, expect, it } from "vitest";
import {
    clampPercent,
    formatBytes,
    formatDateTime,
    formatDuration,
    formatFrequency,
    formatPercent,
    formatRate,
    formatRelativeTime,
    formatTemperature,
    percentLevel,
    priorityLabel,
} from "./format";

const U = "Unavailable";
const KB = 1024;
const MB = KB * 1024;

describe("formatBytes", () => {
    it.each<[number | null | undefined, number | undefined, string]>([
        [undefined, undefined, U],
        [null, undefined, U],
        [NaN, undefined, U],
        [Infinity, undefined, U],
        [-1, undefined, U],
        [0, undefined, "0 B"],
        [1023, undefined, "1023 B"],
        [1023.6, undefined, "1024 B"], // rounded, still below the next unit
        [1024, undefined, "1.0 KB"],
        [1536, undefined, "1.5 KB"],
        [1536, 2, "1.50 KB"],
        [1536, 0, "2 KB"],
        [99.96 * KB, undefined, "100.0 KB"],
        [100 * KB, undefined, "100 KB"],
        [MB - 1, undefined, "1024 KB"], // 100 or more keeps no decimals and is not carried over
        [MB, undefined, "1.0 MB"],
        [118 * MB, undefined, "118 MB"],
        [512 * 1024 * MB, undefined, "512 GB"],
        [1024 ** 5, undefined, "1.0 PB"],
        [2048 * 1024 ** 5, undefined, "2048 PB"], // no unit above PB
    ])("%s (decimals %s) is %s", (value, decimals, text) => {
        expect(formatBytes(value, decimals)).toBe(text);
    });
});

describe("the other formatters", () => {
    it.each<[string, () => string, string]>([
        ["rate", () => formatRate(1536), "1.5 KB/s"],
        ["negative rate", () => formatRate(-5), "0 B/s"],
        ["missing rate", () => formatRate(null), U],
        ["percent", () => formatPercent(42.4), "42%"],
        ["percent with decimals", () => formatPercent(42.46, 1), "42.5%"],
        ["percent above 100 is not clamped", () => formatPercent(130), "130%"],
        ["missing percent", () => formatPercent(NaN), U],
        ["temperature", () => formatTemperature(61.6), "62 °C"],
        ["missing temperature", () => formatTemperature(undefined), U],
        ["frequency in MHz", () => formatFrequency(999.4), "999 MHz"],
        ["frequency in GHz", () => formatFrequency(3400), "3.40 GHz"],
        ["zero frequency", () => formatFrequency(0), U],
        ["negative frequency", () => formatFrequency(-1), U],
        ["duration of seconds", () => formatDuration(59), "59s"],
        ["duration of minutes", () => formatDuration(61.9), "1m 1s"],
        ["duration of an hour", () => formatDuration(3600), "1h 0m"],
        ["duration of days", () => formatDuration(90061), "1d 1h 1m"],
        ["negative duration", () => formatDuration(-1), U],
        ["missing duration", () => formatDuration(null), U],
        ["date of an invalid text", () => formatDateTime("yesterday"), U],
        ["missing date", () => formatDateTime(null), U],
    ])("%s", (_name, run, text) => {
        expect(run()).toBe(text);
    });

    it("formats a valid time stamp from a text or milliseconds alike", () => {
        const ms = Date.UTC(2024, 0, 15, 10, 30);
        const text = formatDateTime(ms);
        expect(text).not.toBe(U);
        expect(formatDateTime("2024-01-15T10:30:00Z")).toBe(text);
        expect(text).toContain("2024");
    });
});

describe("formatRelativeTime", () => {
    const now = Date.UTC(2024, 5, 1);
    it.each<[string | number | null | undefined, string]>([
        [undefined, "never"],
        [null, "never"],
        ["", "never"],
        ["not a time", U],
        [now - 44_000, "just now"],
        [now - 45_000, "1 min ago"],
        [now - 3_580_000, "60 min ago"],
        [now - 3_600_000, "1 h ago"],
        [now - 86_399_000, "24 h ago"],
        [now - 86_400_000, "1 d ago"],
        [now + 3_600_000, "just now"], // a future time
        [new Date(now - 7_200_000).toISOString(), "2 h ago"],
    ])("%s", (stamp, text) => {
        expect(formatRelativeTime(stamp, now)).toBe(text);
    });
});

describe("priorities and percentages", () => {
    it.each([
        ["idle", "Low"],
        ["belowNormal", "Below normal"],
        ["normal", "Normal"],
        ["aboveNormal", "Above normal"],
        ["high", "High"],
        ["realtime", "Realtime"],
        ["toString", U],
        ["", U],
        [null, U],
    ])("priorityLabel(%s) is %s", (value, text) => {
        expect(priorityLabel(value)).toBe(text);
    });

    it.each<[number | null | undefined, number, string]>([
        [undefined, 0, "ok"],
        [NaN, 0, "ok"],
        [-5, 0, "ok"],
        [74.9, 74.9, "ok"],
        [75, 75, "warn"],
        [89.99, 89.99, "warn"],
        [90, 90, "crit"],
        [150, 100, "crit"],
    ])("%s clamps to %s at level %s", (value, clamped, level) => {
        expect(clampPercent(value)).toBe(clamped);
        expect(percentLevel(value)).toBe(level);
    });
});
