import type { ChartPoint } from "../charts/geometry";
import type { HistorySample, SampleField, Snapshot } from "./types";

export const HISTORY_WINDOW_MS = 600_000;

const num = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

function largest(values: Array<number | null | undefined>): number | null {
    let best: number | null = null;
    for (const value of values) {
        const v = num(value);
        if (v !== null && (best === null || v > best)) best = v;
    }
    return best;
}

// The same derivation as the monitor's own history.
export function sampleFromSnapshot(snapshot: Snapshot): HistorySample {
    const memory = snapshot.memory ?? {};
    const used = num(memory.commitUsed);
    const limit = num(memory.commitLimit);
    const gpus = snapshot.gpus ?? [];
    const perCore = snapshot.cpu?.perCore ?? [];
    return {
        t: snapshot.timestamp,
        cpu: num(snapshot.cpu?.usagePercent),
        cpuMaxCore: perCore.length === 0 ? 0 : largest(perCore),
        mem: num(memory.usagePercent),
        commit: used !== null && limit !== null && limit > 0 ? (used * 100) / limit : null,
        gpu: largest(gpus.map((g) => g.usagePercent)),
        diskBusy: num(snapshot.diskIo?.busyPercent),
        diskRead: num(snapshot.diskIo?.readBps),
        diskWrite: num(snapshot.diskIo?.writeBps),
        netRx: num(snapshot.network?.rxBps),
        netTx: num(snapshot.network?.txBps),
        pageReads: num(snapshot.pageReadsPerSec),
        cpuTemp: num(snapshot.cpu?.temperatureC),
        gpuTemp: largest(gpus.map((g) => g.temperatureC)),
    };
}

// A repeat of the last time is dropped. A time before it means the wall clock stepped back:
// the series starts again from the new sample rather than freezing until the clock catches up.
export function appendSample(history: HistorySample[], sample: HistorySample): HistorySample[] {
    const last = history[history.length - 1];
    if (last && last.t === sample.t) return history;
    if (last && last.t > sample.t) return [sample];
    const from = sample.t - HISTORY_WINDOW_MS;
    let start = 0;
    while (start < history.length && history[start].t < from) start++;
    const next = history.slice(start);
    next.push(sample);
    return next;
}

// The loaded history followed by the samples that events brought while it was on its way (the
// ones it already holds are not repeated).
export function mergeHistory(loaded: HistorySample[], held: HistorySample[]): HistorySample[] {
    let merged = loaded;
    const lastLoaded = loaded.length ? loaded[loaded.length - 1].t : -Infinity;
    for (const sample of held) if (sample.t > lastLoaded) merged = appendSample(merged, sample);
    return merged;
}

export function toSeries(history: HistorySample[], field: SampleField): ChartPoint[] {
    return history.map((sample) => ({ t: sample.t, v: sample[field] }));
}
