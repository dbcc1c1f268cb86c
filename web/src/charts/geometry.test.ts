import { describe, expect, it } from "vitest";
import { chartGeometry, latestValue, nearestIndex, rangeText, slideShift } from "./geometry";
import type { ChartPoint } from "./geometry";

const pts = (...pairs: Array<[number, number | null]>): ChartPoint[] => pairs.map(([t, v]) => ({ t, v }));

describe("chartGeometry", () => {
    it.each<[string, ChartPoint[][], number | undefined, Partial<ReturnType<typeof chartGeometry>>]>([
        [
            "a line on a fixed scale: 4 units of margin, x across 600",
            [pts([0, 0], [50, 50], [100, 100])],
            100,
            { paths: ["M0.0,136.0L300.0,70.0L600.0,4.0"], area: "M0.0,140.0L0.0,136.0L300.0,70.0L600.0,4.0L600.0,140.0Z", top: 100 },
        ],
        [
            "a value above a fixed top is drawn at the top margin",
            [pts([0, 130], [10, 50])],
            100,
            { paths: ["M0.0,4.0L600.0,70.0"] },
        ],
        [
            "an automatic scale sits 15 % above the highest value",
            [pts([0, 100], [10, 0])],
            undefined,
            { top: expect.closeTo(115, 9), paths: ["M0.0,21.2L600.0,136.0"] },
        ],
        ["all zero on an automatic scale", [pts([0, 0], [10, 0])], undefined, { top: expect.closeTo(1.15, 9), hasData: true }],
        [
            "a gap cuts the line into runs in one path; only runs of two points fill",
            [pts([0, 10], [1, null], [2, 10], [3, 10], [4, NaN], [5, 10])],
            10,
            { paths: ["M0.0,4.0M240.0,4.0L360.0,4.0M600.0,4.0"], area: "M240.0,140.0L240.0,4.0L360.0,4.0L360.0,140.0Z" },
        ],
        [
            "the area follows the first line only",
            [pts([0, 5]), pts([0, 1], [10, 2])],
            10,
            { area: "", paths: ["M0.0,70.0", "M0.0,122.8L600.0,109.6"] },
        ],
        ["all values missing", [pts([0, null], [10, null])], undefined, { hasData: false, paths: [""], area: "", top: expect.closeTo(1.15, 9) }],
        ["no lines", [], undefined, { hasData: false, paths: [], tMin: 0, tMax: 0 }],
    ])("%s", (_name, lines, yMax, expected) => {
        expect(chartGeometry(lines, yMax)).toMatchObject(expected);
    });

    it("spans the time of all lines together", () => {
        const g = chartGeometry([pts([100, 1], [200, 1]), pts([50, 1], [150, 1])], 1);
        expect([g.tMin, g.tMax]).toEqual([50, 200]);
        expect(g.paths[0]).toBe("M200.0,4.0L600.0,4.0");
    });

    it("counts a single point as data though it draws no visible line", () => {
        const g = chartGeometry([pts([5000, 42])]);
        expect(g.hasData).toBe(true);
        expect(g.paths[0]).toBe("M0.0,21.2"); // a move only
        expect(g.area).toBe("");
        expect(rangeText(g)).toBeNull();
        expect(latestValue(pts([5000, 42]))).toBe(42);
    });
});

describe("read-outs", () => {
    it.each<[number, number]>([
        [0, 0],
        [14, 0],
        [15, 0], // a tie between 10 and 20: the first wins
        [16, 1], // a point without a value counts too, and the first of two at 20 wins
        [999, 3],
    ])("the point nearest to %s is #%s", (t, index) => {
        expect(nearestIndex(pts([10, 1], [20, null], [20, 3], [30, 4]), t)).toBe(index);
    });

    it("the legend's value is the last present one", () => {
        expect(latestValue(pts([1, 3], [2, 4], [3, null], [4, NaN]))).toBe(4);
        expect(latestValue(pts([1, null]))).toBeNull();
    });

    it.each<[ChartPoint[], number | undefined, string | null]>([
        [pts([0, 1], [600_000, 2]), undefined, "last 10 min · scale auto"],
        [pts([0, 1], [20_000, 2]), 100, "last 1 min · scale 0–100"],
        [pts([0, null], [600_000, null]), undefined, null],
    ])("range text", (data, yMax, text) => {
        expect(rangeText(chartGeometry([data], yMax), yMax)).toBe(text);
    });
});

describe("slideShift", () => {
    const g = (tMin: number, tMax: number) => chartGeometry([pts([tMin, 1], [tMax, 1])]);
    it.each<[string, number, ReturnType<typeof chartGeometry>, number | null]>([
        ["the first drawing", 0, g(0, 60_000), null],
        ["one tick of a minute", 59_000, g(0, 60_000), 10],
        ["exactly a sixth of the width", 50_000, g(0, 60_000), 100],
        ["more than a sixth (after a hidden page)", 40_000, g(0, 60_000), null],
        ["time did not advance", 60_000, g(0, 60_000), null],
    ])("%s", (_name, previous, geometry, shift) => {
        const got = slideShift(previous, geometry);
        if (shift === null) expect(got).toBeNull();
        else expect(got).toBeCloseTo(shift, 6);
    });
});
