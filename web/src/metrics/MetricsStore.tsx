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

// `firstSnapshot`, when given, is a snapshot already asked for (before the page rendered), in place
// of asking again.
export function MetricsStore({ children, firstSnapshot }: { children?: ReactNode; firstSnapshot?: Promise<unknown> }) {
    const [value, setValue] = useState<Metrics>(EMPTY);

    useEffect(() => {
        let live = true;
        let stop: (() => void) | null = null;
        // Listening starts before the history is asked for, so no tick falls between its answer
        // and the listener; a tick newer than the first snapshot replaces it.
        listen<Snapshot>("metrics", (payload) => {
            if (live && payload && typeof payload.timestamp === "number") setValue((v) => applyMetricsEvent(v, payload));
        }).then(
            (end) => {
                if (live) stop = end;
                else end();
            },
            () => {},
        );
        // The snapshot shows as soon as it is there; the history, larger, does not hold it back.
        (firstSnapshot ?? api.snapshot()).then(
            (snapshot) => {
                if (live && snapshot) setValue((held) => (held.snapshot ? held : { ...held, snapshot: snapshot as Snapshot }));
            },
            () => {},
        );
        (api.history(10) as Promise<HistorySample[]>).then(
            (history) => {
                if (live) setValue((held) => ({ ...held, history: mergeHistory(Array.isArray(history) ? history : [], held.history) }));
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
    }, [firstSnapshot]);

    return <MetricsContext.Provider value={value}>{children}</MetricsContext.Provider>;
}
