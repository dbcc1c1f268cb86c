import { describe, expect, it } from "vitest";
import { appendSample, mergeHistory, sampleFromSnapshot, toSeries } from "./samples";
import type { HistorySample, Snapshot } from "./types";

const sample = (t: number, cpu: number | null = 1): HistorySample => ({
    t,
    cpu,
    cpuMaxCore: 0,
    mem: null,
    commit: null,
    gpu: null,
    diskBusy: null,
    diskRead: null,
    diskWrite: null,
    netRx: null,
    netTx: null,
    pageReads: null,
    cpuTemp: null,
    gpuTemp: null,
});
const times = (history: HistorySample[]) => history.map((s) => s.t);

describe("sampleFromSnapshot", () => {
    it("derives every field the way the monitor does", () => {
        const snapshot: Snapshot = {
            timestamp: 1000,
            cpu: { usagePercent: 12.5, perCore: [3, 40, 7], currentMhz: 3000, temperatureC: 55 },
            memory: { usagePercent: 61, commitUsed: 4, commitLimit: 16 },
            gpus: [
                { usagePercent: null, temperatureC: 70 },
                { usagePercent: 33, temperatureC: NaN },
                { usagePercent: 20, temperatureC: 64 },
            ],
            diskIo: { readBps: 10, writeBps: 20, busyPercent: 5 },
            network: { rxBps: 300, txBps: 400 },
            pageReadsPerSec: 9,
        };
        expect(sampleFromSnapshot(snapshot)).toEqual({
            t: 1000,
            cpu: 12.5,
            cpuMaxCore: 40,
            mem: 61,
            commit: 25,
            gpu: 33,
            diskBusy: 5,
            diskRead: 10,
            diskWrite: 20,
            netRx: 300,
            netTx: 400,
            pageReads: 9,
            cpuTemp: 55,
            gpuTemp: 70,
        });
    });

    it.each<[string, Snapshot, Partial<HistorySample>]>([
        ["no cores", { timestamp: 1, cpu: { perCore: [] } }, { cpuMaxCore: 0 }],
        ["no commit limit", { timestamp: 1, memory: { commitUsed: 5, commitLimit: null } }, { commit: null }],
        ["a zero commit limit", { timestamp: 1, memory: { commitUsed: 5, commitLimit: 0 } }, { commit: null }],
        ["no GPU", { timestamp: 1, gpus: [] }, { gpu: null, gpuTemp: null }],
        ["nothing but the time", { timestamp: 1 }, { cpu: null, mem: null, netRx: null, pageReads: null }],
    ])("with %s", (_name, snapshot, expected) => {
        expect(sampleFromSnapshot(snapshot)).toMatchObject(expected);
    });
});

describe("appendSample", () => {
    const history = [sample(1000), sample(2000), sample(3000)];
    it.each<[string, HistorySample[], number, number[]]>([
        ["into an empty history", [], 5, [5]],
        ["after the last", history, 4000, [1000, 2000, 3000, 4000]],
        ["at the same time as the last (dropped)", history, 3000, [1000, 2000, 3000]],
        ["after the wall clock stepped back (a fresh series)", history, 2500, [2500]],
        ["600,000 ms after the first (the first stays)", history, 601_000, [1000, 2000, 3000, 601_000]],
        ["600,001 ms after the first (the first goes)", history, 601_001, [2000, 3000, 601_001]],
        ["far beyond the window", history, 10_000_000, [10_000_000]],
    ])("%s", (_name, before, t, after) => {
        const copy = [...before];
        expect(times(appendSample(before, sample(t)))).toEqual(after);
        expect(before).toEqual(copy); // never changes the held history
    });

    it("keeps the charts moving after a backwards clock step", () => {
        let h = [sample(100_000), sample(101_000)];
        for (const t of [50_000, 51_000, 52_000]) h = appendSample(h, sample(t));
        expect(times(h)).toEqual([50_000, 51_000, 52_000]);
    });
});

describe("mergeHistory", () => {
    it.each<[string, number[], number[], number[]]>([
        ["nothing came meanwhile", [1, 2], [], [1, 2]],
        ["nothing was loaded", [], [3, 4], [3, 4]],
        ["events after the loaded history", [1, 2], [3, 4], [1, 2, 3, 4]],
        ["events the loaded history already holds", [1, 2, 3], [3, 4], [1, 2, 3, 4]],
    ])("%s", (_name, loaded, held, merged) => {
        expect(times(mergeHistory(loaded.map((t) => sample(t)), held.map((t) => sample(t))))).toEqual(merged);
    });
});

describe("toSeries", () => {
    it("answers one point per sample in order, missing values as null", () => {
        const history = [sample(1, 10), sample(2, null), sample(3, 30)];
        expect(toSeries(history, "cpu")).toEqual([
            { t: 1, v: 10 },
            { t: 2, v: null },
            { t: 3, v: 30 },
        ]);
        expect(toSeries([], "mem")).toEqual([]);
    });
});
