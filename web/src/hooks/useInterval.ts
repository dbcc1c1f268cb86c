import { useEffect, useRef } from "react";

// Calls the latest callback every `period` ms (first call after one period); null stops it.
export function useInterval(callback: () => void, period: number | null): void {
    const latest = useRef(callback);
    latest.current = callback;
    useEffect(() => {
        if (period === null) return;
        const timer = setInterval(() => latest.current(), period);
        return () => clearInterval(timer);
    }, [period]);
}
