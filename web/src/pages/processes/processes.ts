import { priorityChoices, priorityLabel } from "../../format/format";
import type { ProcessInfo } from "../../ipc/replies";
export type { ProcessInfo } from "../../ipc/replies";

// The process table's filter and order, kept apart from the screen so that a refresh of
// hundreds of rows costs one pass each.

export type SortColumn = "name" | "pid" | "cpu" | "memory" | "disk" | "runtime";

export interface SortKey {
    id: SortColumn;
    heading: string;
    key: (p: ProcessInfo) => number | string;
}

export const processSortKeys: SortKey[] = [
    { id: "name", heading: "Name", key: (p) => p.name.toLowerCase() },
    { id: "pid", heading: "PID", key: (p) => p.pid },
    { id: "cpu", heading: "CPU", key: (p) => p.cpuPercent },
    { id: "memory", heading: "Memory", key: (p) => p.memoryBytes },
    { id: "disk", heading: "Disk", key: (p) => p.diskReadBps + p.diskWriteBps },
    { id: "runtime", heading: "Running", key: (p) => p.runTimeSecs ?? -1 },
];

export function filterProcesses(list: ProcessInfo[], search: string, mineOnly: boolean): ProcessInfo[] {
    const query = search.trim().toLowerCase();
    return list.filter(
        (p) =>
            (!mineOnly || p.ownedByCurrentUser) &&
            (query === "" ||
                p.name.toLowerCase().includes(query) ||
                String(p.pid) === query ||
                (p.exePath ?? "").toLowerCase().includes(query)),
    );
}

// Equal keys fall back to the pid, ascending in both directions.
export function sortProcesses(list: ProcessInfo[], column: SortColumn, ascending: boolean): ProcessInfo[] {
    const key = (processSortKeys.find((k) => k.id === column) ?? processSortKeys[2]).key;
    const sign = ascending ? 1 : -1;
    return list
        .map((p) => ({ p, k: key(p) }))
        .sort((a, b) => (a.k < b.k ? -sign : a.k > b.k ? sign : a.p.pid - b.p.pid))
        .map((e) => e.p);
}

export interface SortState {
    column: SortColumn;
    ascending: boolean;
}

// The sorted column flips; another starts ascending for text and ids, descending for amounts.
export function nextSort(current: SortState, column: SortColumn): SortState {
    if (current.column === column) return { column, ascending: !current.ascending };
    return { column, ascending: column === "name" || column === "pid" };
}

// The refresh period: the setting, never faster than every 2 s.
export const refreshPeriod = (settingMs: number | null | undefined) => Math.max(2000, settingMs ?? 2000);

// The start the list showed, sent with every act so that a reused pid is refused; 0 is unknown.
export const shownStart = (p: { startTime?: number }) => p.startTime || null;

export const priorityOptions = priorityChoices.map((c): [string, string] => [c, priorityLabel(c)]);
