import { describe, expect, it } from "vitest";
import { bend, displacementPixels, lensProfiles, mapScale, panelShape } from "./glass";
import { pull, pullLimit } from "./press";
import { lensStretch } from "./slidingLens";
import { Spring, springEasing, springPresets } from "./spring";

describe("springEasing", () => {
    it.each([
        ["snap", 325],
        ["smooth", 533],
        ["press", 592],
        ["bouncy", 796],
    ] as const)("%s samples a curve of %i ms", (name, ms) => {
        const { easing, duration } = springEasing(springPresets[name]);
        expect(duration).toBe(ms);
        expect(easing.startsWith("linear(0.000, ")).toBe(true);
        expect(easing.endsWith(", 1)")).toBe(true);
        expect(easing.slice(7, -1).split(", ")).toHaveLength(29);
    });

    it("overshoots with an under-damped spring and never with a critical one", () => {
        const peak = (name: keyof typeof springPresets) =>
            Math.max(...springEasing(springPresets[name]).easing.slice(7, -1).split(", ").map(Number));
        expect(peak("bouncy")).toBeGreaterThan(1.05);
        expect(peak("snap")).toBeLessThanOrEqual(1);
    });
});

describe("Spring step", () => {
    it("comes to rest exactly on the target, and a long step does not throw it", () => {
        const spring = new Spring(0);
        let steps = 0;
        while (spring.step(100, springPresets.press, 1 / 60) && steps < 1000) steps++;
        expect(spring.value).toBe(100);
        expect(spring.velocity).toBe(0);
        expect(steps).toBeLessThan(120);
        const stalled = new Spring(0);
        stalled.step(100, springPresets.smooth, 5);
        expect(Math.abs(stalled.value - 100)).toBeLessThan(1);
    });

    it("never passes the target when critically damped, even with speed towards it", () => {
        const spring = new Spring(0);
        spring.velocity = 50;
        let max = 0;
        while (spring.step(10, { response: 0.3, damping: 1 }, 1 / 240, 0.0001)) max = Math.max(max, spring.value);
        expect(max).toBeLessThanOrEqual(10);
    });
});

describe("press pull", () => {
    it("follows the pointer at first and never goes beyond its limit", () => {
        expect(pullLimit(32)).toBe(8);
        expect(pullLimit(8)).toBe(4);
        expect(pullLimit(100)).toBe(10);
        expect(pull(100, 8)).toBeCloseTo(8 * (1 - 1 / 7.875), 5);
        expect(pull(-100, 8)).toBeCloseTo(-pull(100, 8), 10);
        expect(pull(1, 8)).toBeCloseTo(0.515, 3);
        expect(pull(1e9, 8)).toBeLessThan(8);
    });
});

describe("glass", () => {
    it.each<[number, number, number, ReturnType<typeof panelShape>]>([
        [3, 100, 10, null],
        [100, 3.4, 10, null],
        [4, 4, 1, { width: 4, height: 4, radius: 1 }],
        [200.4, 30, 40, { width: 200, height: 30, radius: 15 }],
        [20, 300, 40, { width: 20, height: 300, radius: 10 }],
    ])("a %s x %s panel of radius %s gets %o", (w, h, r, shape) => {
        expect(panelShape(w, h, r)).toEqual(shape);
    });

    it("bends along the inner edge only and points the displacement along the normal", () => {
        const profile = lensProfiles.regular;
        expect(mapScale(profile)).toBeCloseTo(2 * Math.abs(bend(profile, 0)), 10);
        const width = 80;
        const height = 60;
        const { pixels } = displacementPixels(width, height, 0, profile);
        const at = (x: number, y: number) => Array.from(pixels.slice((y * width + x) * 4, (y * width + x) * 4 + 4));
        expect(at(40, 30)).toEqual([128, 128, 128, 255]); // the middle is beyond the edge band: no shift
        const left = at(5, 30); // inside the band on the left: only red moves
        const right = at(74, 30);
        expect(left[1]).toBe(128);
        expect(right[1]).toBe(128);
        expect(Math.sign(left[0] - 127.5)).toBe(-Math.sign(right[0] - 127.5));
        const top = at(40, 5);
        expect(top[0]).toBe(128);
        expect(top[1]).not.toBe(128);
    });

    it("stretches the lens along its travel", () => {
        expect(lensStretch(0, 0)).toEqual({ x: 1, y: 1 });
        const fast = lensStretch(9000, 10);
        expect(fast.x).toBeCloseTo(1.16);
        expect(fast.y).toBeCloseTo(1 - 0.7 * 0.16);
        const down = lensStretch(0, 450);
        expect(down.x).toBeCloseTo(1 - 0.35 * 0.05);
        expect(down.y).toBeCloseTo(1 + 1.6 * 0.05);
    });
});
