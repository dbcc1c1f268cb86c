import { useEffect, useRef, useState } from "react";
import { listen } from "../ipc";
import { endListening, useSubscribeThenLoad } from "./subscription";

export function useEvent<T>(event: string, handler: (payload: T) => void) {
    const latest = useRef(handler);
    latest.current = handler;
    useEffect(() => {
        let live = true;
        const registration = listen<T>(event, (payload) => live && latest.current(payload));
        return () => {
            live = false;
            endListening(registration);
        };
    }, [event]);
}

// Starts unknown, takes the loader's answer unless an event came first, then every event's payload.
export function useEventValue<T>(loader: () => Promise<T>, event: string): T | undefined {
    const [value, setValue] = useState<T | undefined>(undefined);
    useSubscribeThenLoad<T, T>(event, {
        load: loader,
        event: setValue,
        loaded: (answer, afterEvent) => !afterEvent && setValue(answer),
    });
    return value;
}
