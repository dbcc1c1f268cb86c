import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from "react";
import { errorText } from "../ipc";

export interface AsyncData<T> {
    data: T | undefined;
    error: string | null;
    loading: boolean;
    reload: () => Promise<void>;
    setData: Dispatch<SetStateAction<T | undefined>>;
}

// Loads with the latest loader; answers of older requests, and of a left screen, are dropped.
export function useAsyncData<T>(loader: () => Promise<T>, deps: unknown[] = [], immediate = true): AsyncData<T> {
    const [data, setData] = useState<T | undefined>(undefined);
    const [error, setError] = useState<string | null>(null);
    const [loading, setLoading] = useState(immediate);
    const latestLoader = useRef(loader);
    latestLoader.current = loader;
    const request = useRef(0);
    const mounted = useRef(true);

    useEffect(() => {
        mounted.current = true;
        return () => {
            mounted.current = false;
        };
    }, []);

    const reload = useCallback(async () => {
        const id = ++request.current;
        setLoading(true);
        setError(null);
        try {
            const answer = await latestLoader.current();
            if (mounted.current && id === request.current) setData(answer);
        } catch (failure) {
            if (mounted.current && id === request.current) setError(errorText(failure));
        }
        if (mounted.current && id === request.current) setLoading(false);
    }, []);

    useEffect(() => {
        if (immediate) void reload();
    }, deps);

    return { data, error, loading, reload, setData };
}
