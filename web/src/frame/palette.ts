import type { IconName } from "../components/icons";
import { pageList, type PageId } from "./pages";

export type PaletteGroup = "Pages" | "Actions" | "Tweaks";

export interface PaletteEntry {
    id: string;
    group: PaletteGroup;
    title: string;
    keywords?: string;
    hint?: string;
    icon: IconName;
    run: () => void;
}

export interface PaletteTweak {
    id: string;
    name: string;
    description: string;
    state: string;
}

export interface PaletteActions {
    navigate: (page: PageId) => void;
    searchTweak: (name: string) => void;
    // The theme the page shows now; the action offers the other one.
    shownTheme: "dark" | "light";
    setTheme: (theme: "dark" | "light") => void;
    toggleMini: () => void;
    keepAwake: () => void;
    flushDns: () => void;
    openDataFolder: () => void;
}

export function paletteEntries(tweaks: PaletteTweak[], a: PaletteActions): PaletteEntry[] {
    const other = a.shownTheme === "light" ? "dark" : "light";
    const action = (id: string, title: string, keywords: string, icon: IconName, run: () => void): PaletteEntry => ({
        id,
        group: "Actions",
        title,
        keywords,
        icon,
        run,
    });
    return [
        ...pageList.map<PaletteEntry>((p) => ({ id: p.id, group: "Pages", title: p.label, icon: p.icon, run: () => a.navigate(p.id) })),
        action("theme", `Switch to ${other} theme`, "dark light mode appearance", "theme", () => a.setTheme(other)),
        action("mini", "Show or hide the mini monitor", "overlay widget on top fps usage", "mini", a.toggleMini),
        action("awake", "Keep PC awake for 1 hour", "sleep caffeine screen", "awake", a.keepAwake),
        action("dns-cache", "Clear the DNS cache", "flush network internet", "network", a.flushDns),
        action("data-folder", "Open Veltra's data folder", "logs settings files", "open", a.openDataFolder),
        ...tweaks.map<PaletteEntry>((t) => ({
            id: t.id,
            group: "Tweaks",
            title: t.name,
            keywords: t.description,
            hint: t.state === "applied" ? "Applied" : undefined,
            icon: "tweaks",
            run: () => a.searchTweak(t.name),
        })),
    ];
}

const WORD_START = /[\s"(-]/;

export function scoreMatch(query: string, title: string, keywords = ""): number {
    const words = query.toLowerCase().split(/\s+/).filter(Boolean);
    if (words.length === 0) return 0;
    const t = title.toLowerCase();
    const k = keywords.toLowerCase();
    let sum = 0;
    for (const word of words) {
        const at = t.indexOf(word);
        if (at === 0) sum += 12;
        else if (at > 0) sum += WORD_START.test(t[at - 1]) ? 9 : 5;
        else if (k.includes(word)) sum += 2;
        else return 0;
    }
    return sum + 1 / (1 + title.length);
}

export function shownEntries(entries: PaletteEntry[], query: string): PaletteEntry[] {
    if (query.trim() === "") return entries.filter((e) => e.group !== "Tweaks").slice(0, pageList.length + 5);
    return entries
        .map((entry, i) => ({ entry, i, score: scoreMatch(query, entry.title, entry.keywords) }))
        .filter((s) => s.score > 0)
        .sort((x, y) => y.score - x.score || x.i - y.i)
        .slice(0, 9)
        .map((s) => s.entry);
}
