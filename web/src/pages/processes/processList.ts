import { useEffect, useRef, useSyncExternalStore } from "react";
import { api, errorText, type ProcessInfo } from "../../ipc";

export interface PolledState<T> {
    data: T | undefined;
    error: string | null;
    loading: boolean;
}

export interface PollMember {
    setPeriod: (period: number) => void;
    leave: () => void;
}

// One poll for every screen that shows the same list: it runs at the shortest period any of them
// asks for, loads afresh when a screen joins, and stops (forgetting the list) when the last one
// leaves. Only the newest request's answer or failure is taken.
export function createSharedPoll<T>(load: () => Promise<T>) {
    const empty: PolledState<T> = { data: undefined, error: null, loading: false };
    let state = empty;
    const watchers = new Set<() => void>();
    const periods = new Map<symbol, number>();
    let timer: ReturnType<typeof setInterval> | null = null;
    let timerPeriod: number | null = null;
    let latest = 0;

    const set = (next: Partial<PolledState<T>>) => {
        state = { ...state, ...next };
        watchers.forEach((w) => w());
    };

    const reload = async () => {
        const id = ++latest;
        set({ loading: true, error: null });
        try {
            const answer = await load();
            if (id === latest) set({ data: answer, loading: false });
        } catch (failure) {
            if (id === latest) set({ error: errorText(failure), loading: false });
        }
    };

    const schedule = () => {
        const wanted = periods.size ? Math.min(...periods.values()) : null;
        if (wanted === timerPeriod) return;
        if (timer !== null) clearInterval(timer);
        timer = wanted === null ? null : setInterval(() => void reload(), wanted);
        timerPeriod = wanted;
    };

    return {
        state: () => state,
        watch: (watcher: () => void) => {
            watchers.add(watcher);
            return () => void watchers.delete(watcher);
        },
        reload,
        join(period: number): PollMember {
            const key = Symbol();
            periods.set(key, period);
            schedule();
            void reload();
            return {
                setPeriod: (next) => {
                    if (!periods.has(key)) return;
                    periods.set(key, next);
                    schedule();
                },
                leave: () => {
                    if (!periods.delete(key)) return;
                    schedule();
                    if (periods.size === 0) {
                        latest++;
                        set(empty);
                    }
                },
            };
        },
    };
}

export type SharedPoll<T> = ReturnType<typeof createSharedPoll<T>>;

const processList: SharedPoll<ProcessInfo[]> = createSharedPoll(() => api.processes());

// The process list as every screen reads it, refreshed every `period` ms while the screen is shown.
export function useProcessList(period: number) {
    const state = useSyncExternalStore(processList.watch, processList.state);
    const member = useRef<PollMember | null>(null);
    const current = useRef(period);
    current.current = period;
    useEffect(() => {
        const joined = processList.join(current.current);
        member.current = joined;
        return () => {
            joined.leave();
            member.current = null;
        };
    }, []);
    useEffect(() => member.current?.setPeriod(period), [period]);
    return { ...state, reload: processList.reload };
}
