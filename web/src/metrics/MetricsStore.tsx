import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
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

// `firstSnapshot`, when given, is a snapshot already asked for (before the page rendered), in place
// of asking again.
export function MetricsStore({ children, firstSnapshot }: { children?: ReactNode; firstSnapshot?: Promise<Snapshot | null> }) {
    const [value, setValue] = useState<Metrics>(EMPTY);

    // Listening starts before the first answers are asked for, so no tick falls between them; a tick
    // newer than the first snapshot replaces it. The snapshot shows as soon as it is there: the
    // history, larger, does not hold it back.
    useSubscribeThenLoad<Snapshot, Snapshot | null>("metrics", {
        load: () => (firstSnapshot ?? api.snapshot()),
        event: (payload) => {
            if (payload && typeof payload.timestamp === "number") setValue((v) => applyMetricsEvent(v, payload));
        },
        loaded: (snapshot) => {
            if (snapshot) setValue((held) => (held.snapshot ? held : { ...held, snapshot }));
        },
    });
    useEffect(() => {
        let live = true;
        api.history(10).then(
            (history) => {
                if (live) setValue((held) => ({ ...held, history: mergeHistory(Array.isArray(history) ? history : [], held.history) }));
            },
            () => {},
        );
        return () => {
            live = false;
        };
    }, []);

    return <MetricsContext.Provider value={value}>{children}</MetricsContext.Provider>;
}
