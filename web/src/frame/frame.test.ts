import { describe, expect, it } from "vitest";
import { MAX_TOASTS, toastLifetime, withToast, type ToastItem } from "../components/toasts";
import { latestAnswers } from "./latest";
import { lookAttributes, shownTheme } from "./look";
import { isPaletteShortcut, pageEntry, pageList, pagePlace } from "./pages";
import { isWindows10Build, type Settings } from "./settings";

describe("look", () => {
    it.each<[unknown, boolean]>([
        [0, false], // unknown
        [19045, true],
        [21999, true],
        [22000, false],
        [26100, false],
        [null, false],
    ])("build %s counts as Windows 10: %s", (build, win10) => {
        expect(isWindows10Build(build)).toBe(win10);
    });

    const prefers = (dark: boolean) => () => ({ matches: dark });
    it.each<[Settings["theme"], ((q: string) => { matches: boolean }) | null, string]>([
        ["system", prefers(true), "dark"],
        ["system", prefers(false), "light"],
        ["system", null, "dark"], // the preference cannot be asked
        ["dark", prefers(false), "dark"],
        ["light", prefers(true), "light"],
    ])("theme %s shows as %s", (theme, query, shown) => {
        expect(shownTheme(theme, query)).toBe(shown);
    });

    it("writes the five look attributes from the settings", () => {
        const settings = { theme: "system", backdrop: "mica", accent: "teal", glass: "frosted", motion: "reduced" } as Settings;
        expect(lookAttributes(settings, prefers(false))).toEqual({
            theme: "light",
            backdrop: "mica",
            accent: "teal",
            glass: "frosted",
            motion: "reduced",
        });
    });
});

describe("page registry", () => {
    it("holds thirteen pages with distinct ids, the first for an unknown id", () => {
        expect(pageList).toHaveLength(13);
        expect(new Set(pageList.map((p) => p.id)).size).toBe(13);
        expect(pageEntry("nope").id).toBe("dashboard");
        expect(pagePlace("dashboard")).toBe(0);
        expect(pagePlace("settings")).toBe(1);
        expect(pagePlace("gaming")).toBeCloseTo(4 / 12);
    });

    it.each([
        [{ ctrlKey: true, metaKey: false, altKey: false, key: "k" }, true],
        [{ ctrlKey: true, metaKey: false, altKey: false, key: "K" }, true], // with Shift
        [{ ctrlKey: false, metaKey: true, altKey: false, key: "k" }, true],
        [{ ctrlKey: true, metaKey: false, altKey: true, key: "k" }, false],
        [{ ctrlKey: false, metaKey: false, altKey: false, key: "k" }, false],
        [{ ctrlKey: true, metaKey: false, altKey: false, key: "j" }, false],
    ])("shortcut %o opens the palette: %s", (event, opens) => {
        expect(isPaletteShortcut(event)).toBe(opens);
    });
});

describe("toasts", () => {
    const toast = (id: number): ToastItem => ({ id, kind: "info", title: `t${id}` });
    it("shows at most five: a sixth pushes the oldest out", () => {
        let list: ToastItem[] = [];
        for (let id = 1; id <= 6; id++) list = withToast(list, toast(id));
        expect(list.map((t) => t.id)).toEqual([2, 3, 4, 5, 6]);
        expect(list).toHaveLength(MAX_TOASTS);
    });
    it.each([
        ["error", 9000],
        ["success", 5000],
        ["info", 5000],
        ["warning", 5000],
    ] as const)("a %s toast stays %i ms", (kind, ms) => {
        expect(toastLifetime(kind)).toBe(ms);
    });
});

describe("latest answer only", () => {
    // "r" makes a request; "a2" answers the second request with "2", "f2" fails it.
    it.each<[string[], string[]]>([
        [["r", "a1", "r", "a2"], ["1", "2"]],
        [["r", "r", "a1", "a2"], ["2"]],
        [["r", "r", "a2", "a1"], ["2"]],
        [["r", "r", "a2", "f1"], ["2"]],
        [["r", "r", "f1", "a2"], ["2"]],
        [["r", "r", "f2", "a1"], ["failed"]],
        [["r", "r", "r", "a3", "a1", "a2"], ["3"]],
    ])("%j takes %j", async (steps, taken) => {
        const request = latestAnswers();
        const pending: Array<{ answer: (value: string) => void; fail: () => void }> = [];
        const seen: string[] = [];
        for (const step of steps) {
            if (step === "r") {
                request(
                    new Promise<string>((answer, fail) => pending.push({ answer, fail: () => fail(new Error("no")) })),
                    (answer) => seen.push(answer),
                    () => seen.push("failed"),
                );
                continue;
            }
            const n = Number(step.slice(1));
            if (step[0] === "a") pending[n - 1].answer(String(n));
            else pending[n - 1].fail();
            await new Promise((settled) => setTimeout(settled, 0));
        }
        expect(seen).toEqual(taken);
    });
});
