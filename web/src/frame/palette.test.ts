import { describe, expect, it } from "vitest";
import { paletteEntries, scoreMatch, shownEntries, type PaletteActions, type PaletteTweak } from "./palette";

const noop = () => {};
const actions = (shownTheme: "dark" | "light" = "dark"): PaletteActions => ({
    navigate: noop,
    searchTweak: noop,
    shownTheme,
    setTheme: noop,
    toggleMini: noop,
    keepAwake: noop,
    flushDns: noop,
    openDataFolder: noop,
});

const TWEAKS: PaletteTweak[] = [
    { id: "visual-fx", name: "Visual effects for performance", description: "Turn off animations to optimize speed", state: "applied" },
    { id: "game-bar", name: "Game Bar", description: "Overlay while gaming", state: "default" },
];

describe("scoreMatch", () => {
    it.each<[string, string, string, number]>([
        // prefix of the title
        ["ram", "RAM Manager", "", 12 + 1 / 12],
        // start of a later word, after a blank, a quote, a parenthesis or a hyphen
        ["opt", "PC Optimizer", "", 9 + 1 / 13],
        ["cache", 'Clear "cache" now', "", 9 + 1 / 18],
        ["x", "Tool (x)", "", 9 + 1 / 9],
        ["in", "Built-in", "", 9 + 1 / 9],
        // inside a word: only the first occurrence counts
        ["ram", "Program ram", "", 5 + 1 / 12],
        // keywords only
        ["opt", "Visual effects", "optimize", 2 + 1 / 15],
        // every word must match
        ["dark xyz", "Switch to light theme", "dark light mode appearance", 0],
        ["zzz", "PC Optimizer", "", 0],
        // no words at all
        ["   ", "PC Optimizer", "", 0],
        // words add up, case does not matter
        ["SWITCH dark", "Switch to light theme", "dark light", 12 + 2 + 1 / 22],
    ])("%j in %j (keywords %j) scores %d", (query, title, keywords, score) => {
        expect(scoreMatch(query, title, keywords)).toBeCloseTo(score, 10);
    });
});

describe("palette entries", () => {
    it("lists pages, the five actions, then the tweaks in their order", () => {
        const entries = paletteEntries(TWEAKS, actions());
        expect(entries.map((e) => [e.group, e.id, e.title, e.hint])).toEqual([
            ["Pages", "dashboard", "Dashboard", undefined],
            ["Pages", "optimizer", "PC Optimizer", undefined],
            ["Pages", "tweaks", "Windows Tweaks", undefined],
            ["Pages", "memory", "RAM Manager", undefined],
            ["Pages", "gaming", "Gaming Mode", undefined],
            ["Pages", "pc", "My PC", undefined],
            ["Pages", "analysis", "Performance Analysis", undefined],
            ["Pages", "processes", "Process Manager", undefined],
            ["Pages", "network", "Network", undefined],
            ["Pages", "ports", "Open Ports", undefined],
            ["Pages", "updates", "Update Center", undefined],
            ["Pages", "activity", "Activity History", undefined],
            ["Pages", "settings", "Settings", undefined],
            ["Actions", "theme", "Switch to light theme", undefined],
            ["Actions", "mini", "Show or hide the mini monitor", undefined],
            ["Actions", "awake", "Keep PC awake for 1 hour", undefined],
            ["Actions", "dns-cache", "Clear the DNS cache", undefined],
            ["Actions", "data-folder", "Open Veltra's data folder", undefined],
            ["Tweaks", "visual-fx", "Visual effects for performance", "Applied"],
            ["Tweaks", "game-bar", "Game Bar", undefined],
        ]);
        expect(paletteEntries([], actions("light")).find((e) => e.id === "theme")?.title).toBe("Switch to dark theme");
    });

    it("runs the action it names", () => {
        const calls: string[] = [];
        const a = { ...actions(), setTheme: (t: string) => calls.push(`theme ${t}`), searchTweak: (n: string) => calls.push(`tweak ${n}`) };
        const entries = paletteEntries(TWEAKS, a);
        entries.find((e) => e.id === "theme")!.run();
        entries.find((e) => e.id === "game-bar")!.run();
        expect(calls).toEqual(["theme light", "tweak Game Bar"]);
    });

    it.each<[string, string[]]>([
        // a page title word beats a tweak whose description alone matches
        ["opt", ["optimizer", "visual-fx"]],
        ["ram", ["memory"]],
        // equal sums: the shorter title first
        ["open", ["ports", "data-folder"]],
        ["zzz", []],
        ["dark xyz", []],
    ])("query %j shows %j", (query, ids) => {
        expect(shownEntries(paletteEntries(TWEAKS, actions()), query).map((e) => e.id)).toEqual(ids);
    });

    it("shows pages and actions but no tweak for an empty query, and at most nine results", () => {
        const entries = paletteEntries(TWEAKS, actions());
        const empty = shownEntries(entries, "  ");
        expect(empty).toHaveLength(18);
        expect(empty.some((e) => e.group === "Tweaks")).toBe(false);
        expect(shownEntries(entries, "e").length).toBe(9);
    });
});
