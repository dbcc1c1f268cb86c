import { formatBytes } from "../../format/format";
import type { CleanupRunResult, OptimizationItem, OptimizationRecord } from "../../ipc/replies";
export type { OptimizationItem, OptimizationRecord } from "../../ipc/replies";

// What an optimization batch did, item by item. An item already in its target state is "ok"
// but changed nothing (it has no journal entry): it is neither applied nor undone.

export const changed = (item: OptimizationItem) => item.ok && item.journalId !== null;

export const appliedCount = (record: OptimizationRecord) => record.items.filter(changed).length;

export type ItemStatus = { text: string; tone: "good" | "neutral" | "bad" };

export const ALREADY_SET: ItemStatus = { text: "Already set", tone: "neutral" };

// In a batch's result: undone only when the batch was rolled back.
export function resultStatus(item: OptimizationItem, rolledBack: boolean): ItemStatus {
    if (!item.ok) return { text: "Failed", tone: "bad" };
    if (!changed(item)) return ALREADY_SET;
    return rolledBack ? { text: "Undone", tone: "neutral" } : { text: "Applied & verified", tone: "good" };
}

// In the history: active while its journal entry is.
export function historyStatus(item: OptimizationItem, active: ReadonlySet<string>): ItemStatus {
    if (!item.ok) return { text: "Failed", tone: "bad" };
    if (!changed(item)) return ALREADY_SET;
    return active.has(item.journalId!) ? { text: "Active", tone: "good" } : { text: "Undone", tone: "neutral" };
}

// A storage folder's partial count says what stopped it.
export function partialText(reason: string | null | undefined): string {
    if (reason === "timeLimit") return "partial (time limit)";
    if (reason === "entryLimit") return "partial (too many files)";
    if (reason === "cancelled") return "partial (cancelled)";
    return "partial";
}

export interface CleanupNotice {
    kind: "success" | "warning";
    title: string;
    detail: string;
}

// A run that stopped after it had deleted something answers with the error on the category where
// it stopped: what was freed is told, but not as a success.
export function cleanupNotice(results: CleanupRunResult[]): CleanupNotice {
    const freed = formatBytes(results.reduce((total, r) => total + r.stats.freedBytes, 0));
    const stopped = results.find((r) => r.error);
    if (stopped) return { kind: "warning", title: `Cleanup stopped at ${stopped.name}; ${freed} freed`, detail: stopped.error! };
    return { kind: "success", title: `Freed ${freed}`, detail: "Files in use or created in the last 24 hours were skipped." };
}
