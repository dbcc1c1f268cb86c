import { describe, expect, test } from "vitest";
import type { CleanupRunResult } from "../../ipc";
import { appliedCount, cleanupNotice, historyStatus, partialText, resultStatus, type CleanupNotice, type OptimizationItem } from "./optimization";

const item = (ok: boolean, journalId: string | null): OptimizationItem => ({ tweakId: "t", name: "T", ok, journalId, error: null });
const record = (items: OptimizationItem[]) => ({ id: "r", createdAt: "", rolledBack: false, beforeRunId: null, afterRunId: null, items });

describe("an item already in its target state", () => {
    const already = item(true, null);
    test("is not counted as applied", () => {
        expect(appliedCount(record([item(true, "j1"), already, item(false, null), item(true, "j2")]))).toBe(2);
    });
    test.each([
        ["result", resultStatus(already, false)],
        ["rolled back result", resultStatus(already, true)],
        ["history", historyStatus(already, new Set())],
    ])("reads 'Already set' in the %s, never 'Undone'", (_, status) => {
        expect(status.text).toBe("Already set");
    });
});

test.each([
    [item(true, "j"), false, "Applied & verified"],
    [item(true, "j"), true, "Undone"],
    [item(false, "j"), false, "Failed"],
])("result of %o (rolled back %s) reads %j", (i, rolledBack, text) => {
    expect(resultStatus(i, rolledBack).text).toBe(text);
});

test.each([
    [item(true, "j"), "Active"],
    [item(true, "gone"), "Undone"],
    // the badge looks at the outcome first, whatever the journal says
    [item(false, "j"), "Failed"],
])("history of %o reads %j", (i, text) => {
    expect(historyStatus(i, new Set(["j"])).text).toBe(text);
});

test.each([
    ["timeLimit", "partial (time limit)"],
    ["entryLimit", "partial (too many files)"],
    ["cancelled", "partial (cancelled)"],
    [null, "partial"],
])("a folder stopped by %s reads %j", (reason, text) => {
    expect(partialText(reason)).toBe(text);
});

describe("the notice after a cleanup run", () => {
    const result = (name: string, freedBytes: number, error?: string): CleanupRunResult => ({
        id: name,
        name,
        stats: { deletedFiles: 1, freedBytes, removedDirs: 0, skippedInUseOrDenied: 0, skippedRecent: 0 },
        ...(error === undefined ? {} : { error }),
    });
    test.each<[string, CleanupRunResult[], CleanupNotice["kind"], string, string]>([
        ["every category done", [result("Temp", 1024), result("Logs", 1024)], "success", "Freed 2.0 KB", "skipped"],
        ["stopped at the second category", [result("Temp", 1024), result("Logs", 0, "access denied")], "warning", "Cleanup stopped at Logs; 1.0 KB freed", "access denied"],
        ["nothing chosen", [], "success", "Freed 0 B", "skipped"],
    ])("%s", (_, results, kind, title, detail) => {
        const notice = cleanupNotice(results);
        expect(notice.kind).toBe(kind);
        expect(notice.title).toBe(title);
        expect(notice.detail).toContain(detail);
    });
});
