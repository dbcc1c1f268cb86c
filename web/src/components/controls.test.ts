import { describe, expect, it } from "vitest";
import { movedChoice } from "./controls";

describe("movedChoice", () => {
    it.each<[string, number, number, boolean, number | null]>([
        ["ArrowRight", 3, 0, true, 1],
        ["ArrowDown", 3, 1, true, 2],
        ["ArrowRight", 3, 2, true, 0],
        ["ArrowLeft", 3, 0, true, 2],
        ["ArrowUp", 3, 2, true, 1],
        ["Home", 3, 2, true, 0],
        ["End", 3, 0, true, 2],
        // Nothing chosen yet (a stored value that is no option): forward starts at the first.
        ["ArrowRight", 3, -1, true, 0],
        ["ArrowLeft", 3, -1, true, 2],
        // A tab strip keeps the up and down arrows for scrolling.
        ["ArrowDown", 3, 0, false, null],
        ["ArrowUp", 3, 1, false, null],
        ["ArrowRight", 3, 1, false, 2],
        ["Enter", 3, 0, true, null],
        ["ArrowRight", 0, -1, true, null],
    ])("%s over %i items from %i (up and down %s) → %s", (key, count, chosen, upDown, expected) => {
        expect(movedChoice(key, count, chosen, upDown)).toBe(expected);
    });
});
