import { describe, expect, test } from "vitest";
import { filterProcesses, nextSort, refreshPeriod, sortProcesses, type ProcessInfo } from "./processes";

const proc = (pid: number, over: Partial<ProcessInfo> = {}): ProcessInfo => ({
    pid,
    name: `p${pid}`,
    exePath: null,
    ownedByCurrentUser: true,
    cpuPercent: 0,
    memoryBytes: 0,
    virtualBytes: 0,
    diskReadBps: 0,
    diskWriteBps: 0,
    startTime: 0,
    runTimeSecs: 0,
    parentPid: null,
    status: "Run",
    ...over,
});
const pids = (list: ProcessInfo[]) => list.map((p) => p.pid);

describe("filterProcesses", () => {
    const list = [
        proc(4, { name: "System" }),
        proc(40, { name: "idle" }),
        proc(41, { name: "Game4", ownedByCurrentUser: false }),
        proc(77, { name: "sh", exePath: "/opt/Tool4/bin/sh" }),
        proc(8, { name: "Editor", exePath: null }),
    ];
    test.each([
        ["", false, [4, 40, 41, 77, 8]],
        ["   ", false, [4, 40, 41, 77, 8]],
        // the pid must match whole; name and path match as parts, whatever the case
        ["4", false, [4, 41, 77]],
        [" EDIT ", false, [8]],
        ["tool4", false, [77]],
        ["4", true, [4, 77]],
        ["", true, [4, 40, 77, 8]],
    ])("search %j, mine only %s", (search, mine, expected) => {
        expect(pids(filterProcesses(list, search, mine))).toEqual(expected);
    });
});

describe("sortProcesses", () => {
    const list = [
        proc(30, { cpuPercent: 5, name: "b", runTimeSecs: null }),
        proc(10, { cpuPercent: 5, name: "B", runTimeSecs: 0 }),
        proc(20, { cpuPercent: 9, name: "a", diskReadBps: 1, diskWriteBps: 9 }),
        proc(5, { cpuPercent: 1, name: "c", diskReadBps: 6 }),
    ];
    test.each([
        ["cpu", false, [20, 10, 30, 5]],
        ["cpu", true, [5, 10, 30, 20]],
        // equal names (case-insensitive) keep ascending pids either way
        ["name", true, [20, 10, 30, 5]],
        ["name", false, [5, 10, 30, 20]],
        ["disk", false, [20, 5, 10, 30]],
        // no run time sorts below zero
        ["runtime", true, [30, 5, 10, 20]],
    ] as const)("%s ascending %s", (column, ascending, expected) => {
        expect(pids(sortProcesses(list, column, ascending))).toEqual(expected);
    });

    test("the list given is left as it was", () => {
        const copy = [...list];
        sortProcesses(list, "pid", true);
        expect(list).toEqual(copy);
    });
});

test("a heading click flips the sorted column and starts others by their kind", () => {
    expect(nextSort({ column: "cpu", ascending: false }, "cpu")).toEqual({ column: "cpu", ascending: true });
    expect(nextSort({ column: "cpu", ascending: true }, "name")).toEqual({ column: "name", ascending: true });
    expect(nextSort({ column: "name", ascending: true }, "pid")).toEqual({ column: "pid", ascending: true });
    expect(nextSort({ column: "name", ascending: true }, "memory")).toEqual({ column: "memory", ascending: false });
});

test.each([
    [null, 2000],
    [500, 2000],
    [5000, 5000],
])("refresh setting %s gives a period of %i ms", (setting, period) => {
    expect(refreshPeriod(setting)).toBe(period);
});
