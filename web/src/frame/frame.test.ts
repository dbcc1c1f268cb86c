import { describe, expect, it } from "vitest";
import { MAX_TOASTS, toastLifetime, withToast, type ToastItem } from "../components/toasts";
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
