import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { api, listen } from "../ipc";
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

    useEffect(() => {
        let live = true;
        let stop: (() => void) | null = null;
        // Listening starts before the first two calls, so no tick falls between their answers
        // and the listener.
        listen<Snapshot>("metrics", (payload) => {
            if (live && payload && typeof payload.timestamp === "number") setValue((v) => applyMetricsEvent(v, payload));
        }).then(
            (end) => {
                if (live) stop = end;
                else end();
            },
            () => {},
        );
        Promise.all([api.snapshot(), api.history(10)]).then(
            ([snapshot, history]) => {
                if (!live) return;
                setValue((held) => ({
                    snapshot: held.snapshot ?? snapshot ?? null,
                    history: mergeHistory(Array.isArray(history) ? history : [], held.history),
                }));
            },
            () => {},
        );
        return () => {
            live = false;
            try {
                stop?.();
            } catch {
                // ending the listening may fail once the page is going
            }
        };
    }, []);

    return <MetricsContext.Provider value={value}>{children}</MetricsContext.Provider>;
}
