import { expect, test } from "vitest";
import { valueByUnit } from "./ComparisonView";

test.each([
    [null, "%", "Unavailable"],
    [Number.NaN, "B", "Unavailable"],
    [12.345, "%", "12.3%"],
    [2048, "B", "2.0 KB"],
    // a change below zero keeps its sign, also for the byte units
    [-2048, "B", "-2.0 KB"],
    [-1536, "B/s", "-1.5 KB/s"],
    [45, "°C", "45 °C"],
    [12.5, "/s", "12.5 /s"],
    [3, "", "3.0 "],
])("%s %j reads %j", (value, unit, text) => {
    expect(valueByUnit(value, unit)).toBe(text);
});
