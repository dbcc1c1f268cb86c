import type { IconName } from "../../components/icons";
import { scoreMatch } from "../../frame/palette";
import type { TweakInfo, TweakPreset } from "../../ipc/replies";
export type { TweakDetail, TweakState, TweakInfo, TweakPreset } from "../../ipc/replies";

export type Direction = "on" | "undo";

export const tweakCategories = [
    { id: "power", label: "Power" },
    { id: "gaming", label: "Gaming" },
    { id: "visual", label: "Visual" },
    { id: "input", label: "Input" },
    { id: "taskbar", label: "Taskbar & Start" },
    { id: "explorer", label: "File Explorer" },
    { id: "privacy", label: "Privacy" },
    { id: "background", label: "Background" },
];

// A preset's icon name → the icon shown; any other name shows "tweaks".
export const presetIcons: ReadonlyMap<string, IconName> = new Map(
    (["optimizer", "gaming", "shield", "quiet", "tweaks", "eye"] as const).map((name) => [name, name]),
);

export const canApply = (t: TweakInfo) => t.state === "notApplied" || t.state === "partial";

// In the order of the list, not of the preset.
export const presetMembers = (preset: TweakPreset, list: TweakInfo[]) => list.filter((t) => preset.tweaks.includes(t.id));

export const presetWork = (members: TweakInfo[], direction: Direction) =>
    members.filter((t) => (direction === "on" ? canApply(t) : t.appliedEntryId !== null));

// Unsupported members count neither way.
export function presetCounts(members: TweakInfo[]) {
    const counted = members.filter((t) => t.state !== "unsupported");
    return { applied: counted.filter((t) => t.state === "applied").length, count: counted.length };
}

export const matchesSearch = (t: TweakInfo, search: string) =>
    search.trim() === "" || scoreMatch(search, t.name, `${t.description} ${t.settingsLocation}`) > 0;

export type StateFilter = "all" | "available" | "applied";

export function shownTweaks(categorySet: TweakInfo[], filter: StateFilter, search: string) {
    return categorySet.filter(
        (t) =>
            (filter === "all" || (filter === "applied" ? t.state === "applied" : canApply(t))) && matchesSearch(t, search),
    );
}

export const replaceTweak = (list: TweakInfo[] | undefined, next: TweakInfo) =>
    list?.map((t) => (t.id === next.id ? next : t));
