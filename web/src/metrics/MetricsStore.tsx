import { createContext, useContext, useState, type ReactNode } from "react";
import { useSubscribeThenLoad } from "../hooks/subscription";
import { api } from "../ipc";
import { appendSample, mergeHistory, sampleFromSnapshot } from "./samples";
import type { HistorySample, Snapshot } from "./types";

export interface Metrics {
    snapshot: Snapshot | null;
    history: HistorySample[];
}

const EMPTY: Metrics = { snapshot: null, history: [] };
const MetricsContext = createContext<Metrics>(EMPTY);

export const useMetrics = () => useContext(MetricsContext);

export function applyMetricsEvent(current: Metrics, snapshot: Snapshot): Metrics {
    return { snapshot, history: appendSample(current.history, sampleFromSnapshot(snapshot)) };
}

export function MetricsStore({ children }: { children?: ReactNode }) {
    const [value, setValue] = useState<Metrics>(EMPTY);

    // The first answers are merged with what events brought meanwhile, so no tick falls between them.
    useSubscribeThenLoad<Snapshot, [Snapshot | null, HistorySample[]]>("metrics", {
        load: () => Promise.all([api.snapshot(), api.history(10)]),
        event: (payload) => {
            if (payload && typeof payload.timestamp === "number") setValue((v) => applyMetricsEvent(v, payload));
        },
        loaded: ([snapshot, history]) =>
            setValue((held) => ({
                snapshot: held.snapshot ?? snapshot ?? null,
                history: mergeHistory(Array.isArray(history) ? history : [], held.history),
            })),
    });

    return <MetricsContext.Provider value={value}>{children}</MetricsContext.Provider>;
}
