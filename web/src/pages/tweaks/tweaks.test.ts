import { describe, expect, test } from "vitest";
import { canApply, presetCounts, presetMembers, presetWork, shownTweaks, type TweakInfo, type TweakState } from "./tweaks";

const tweak = (id: string, state: TweakState, over: Partial<TweakInfo> = {}): TweakInfo => ({
    id,
    name: id,
    description: "",
    benefit: "",
    drawbacks: "",
    supportedWindows: "",
    settingsLocation: "",
    details: [],
    appliedEntryId: null,
    message: null,
    requiresAdmin: false,
    requiresSignout: false,
    recommended: false,
    oneClick: false,
    hasSettingsPage: false,
    risk: "low",
    state,
    category: "visual",
    ...over,
});
const ids = (list: TweakInfo[]) => list.map((t) => t.id);

const list = [
    tweak("a", "applied", { appliedEntryId: "j1" }),
    tweak("b", "applied"),
    tweak("c", "notApplied"),
    tweak("d", "partial"),
    tweak("e", "unsupported"),
    tweak("f", "error"),
];

test("only tweaks not or partly applied can be applied", () => {
    expect(ids(list.filter(canApply))).toEqual(["c", "d"]);
});

describe("presets", () => {
    const preset = { id: "p", name: "P", description: "", icon: "x", tweaks: ["e", "b", "a", "gone"] };
    test("members keep the list's order and skip ids the list lacks", () => {
        expect(ids(presetMembers(preset, list))).toEqual(["a", "b", "e"]);
    });
    test("undo takes only what Veltra applied; unsupported members are not counted", () => {
        const members = presetMembers(preset, list);
        expect(ids(presetWork(members, "on"))).toEqual([]);
        expect(ids(presetWork(members, "undo"))).toEqual(["a"]);
        expect(presetCounts(members)).toEqual({ applied: 2, count: 2 });
    });
    test("a preset of unsupported members only counts as done", () => {
        const { applied, count } = presetCounts([tweak("u", "unsupported")]);
        expect([applied, count]).toEqual([0, 0]);
    });
});

describe("shownTweaks", () => {
    test.each([
        ["all", ["a", "b", "c", "d", "e", "f"]],
        ["available", ["c", "d"]],
        ["applied", ["a", "b"]],
    ] as const)("state filter %s", (filter, expected) => {
        expect(ids(shownTweaks(list, filter, ""))).toEqual(expected);
    });

    const searched = [
        tweak("menu", "notApplied", { name: "Faster menus", description: "Shorter delay" }),
        tweak("delay", "notApplied", { name: "Hover", description: "Delay of menus", settingsLocation: "Mouse" }),
        tweak("other", "notApplied", { name: "Other", description: "faster" }),
    ];
    test.each([
        ["  ", ["menu", "delay", "other"]],
        // every word must occur, in the name or in the description and location
        ["faster delay", ["menu"]],
        ["MENUS", ["menu", "delay"]],
        ["menus mouse", ["delay"]],
        ["zzz", []],
    ])("search %j", (search, expected) => {
        expect(ids(shownTweaks(searched, "all", search))).toEqual(expected);
    });
});
