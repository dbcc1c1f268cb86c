import { describe, expect, it } from "vitest";
import { valueByUnit } from "./units";

describe("valueByUnit", () => {
    it.each<[number | null | undefined, string, string]>([
        [null, "%", "Unavailable"],
        [undefined, "B", "Unavailable"],
        [NaN, "%", "Unavailable"],
        [Infinity, "B/s", "Unavailable"],
        [42.25, "%", "42.3%"],
        [-3.04, "%", "-3.0%"],
        [0, "%", "0.0%"],
        [1536, "B/s", "1.5 KB/s"],
        [-1536, "B/s", "-1.5 KB/s"],
        [3 * 2 ** 30, "B", "3.0 GB"],
        [-(2 ** 20), "B", "-1.0 MB"],
        [71.6, "°C", "72 °C"],
        [12.5, "/s", "12.5 /s"],
        [12.5, "", "12.5 "],
        [-0.25, "ms", "-0.3 ms"],
    ])("%s %j reads %j", (value, unit, text) => {
        expect(valueByUnit(value, unit)).toBe(text);
    });
});
