import type { IconName } from "../components/icons";

export type PageId =
    | "dashboard"
    | "optimizer"
    | "tweaks"
    | "memory"
    | "gaming"
    | "pc"
    | "analysis"
    | "processes"
    | "network"
    | "ports"
    | "updates"
    | "activity"
    | "settings";

export interface PageEntry {
    id: PageId;
    label: string;
    icon: IconName;
}

export interface PageGroup {
    title: string | null;
    pages: PageEntry[];
}

export const pageGroups: PageGroup[] = [
    { title: null, pages: [{ id: "dashboard", label: "Dashboard", icon: "dashboard" }] },
    {
        title: "Optimize",
        pages: [
            { id: "optimizer", label: "PC Optimizer", icon: "optimizer" },
            { id: "tweaks", label: "Windows Tweaks", icon: "tweaks" },
            { id: "memory", label: "RAM Manager", icon: "memory" },
            { id: "gaming", label: "Gaming Mode", icon: "gaming" },
        ],
    },
    {
        title: "Monitor",
        pages: [
            { id: "pc", label: "My PC", icon: "pc" },
            { id: "analysis", label: "Performance Analysis", icon: "analysis" },
            { id: "processes", label: "Process Manager", icon: "processes" },
        ],
    },
    {
        title: "Connect",
        pages: [
            { id: "network", label: "Network", icon: "network" },
            { id: "ports", label: "Open Ports", icon: "ports" },
        ],
    },
    {
        title: "Veltra",
        pages: [
            { id: "updates", label: "Update Center", icon: "updates" },
            { id: "activity", label: "Activity History", icon: "activity" },
            { id: "settings", label: "Settings", icon: "settings" },
        ],
    },
];

export const pageList: PageEntry[] = pageGroups.flatMap((group) => group.pages);

export const pageEntry = (id: string): PageEntry => pageList.find((page) => page.id === id) ?? pageList[0];

// The ambient glows' place: 0 on the first page, 1 on the last.
export const pagePlace = (id: string): number => pageList.indexOf(pageEntry(id)) / (pageList.length - 1);

// The palette's shortcut: Ctrl or Cmd with K in either case, Shift allowed, Alt not.
export const isPaletteShortcut = (e: { ctrlKey: boolean; metaKey: boolean; altKey: boolean; key: string }) =>
    (e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "k";
