import { useEffect, useRef, useState } from "react";
import { listen } from "../ipc";

// Ends a listening once its registration settles, also when the component is already gone.
export function useEvent<T>(event: string, handler: (payload: T) => void) {
    const latest = useRef(handler);
    latest.current = handler;
    useEffect(() => {
        let live = true;
        const registration = listen<T>(event, (payload) => live && latest.current(payload));
        return () => {
            live = false;
            registration.then(
                (end) => {
                    try {
                        end();
                    } catch {
                        // nothing to do once the page is going
                    }
                },
                () => {},
            );
        };
    }, [event]);
}

// Starts unknown, takes the loader's answer unless an event came first, then every event's payload.
export function useEventValue<T>(loader: () => Promise<unknown>, event: string): T | undefined {
    const [value, setValue] = useState<T | undefined>(undefined);
    const seen = useRef(false);
    const live = useRef(true);
    useEvent<T>(event, (payload) => {
        seen.current = true;
        setValue(payload);
    });
    useEffect(() => {
        live.current = true;
        loader().then(
            (answer) => {
                if (live.current && !seen.current) setValue(answer as T);
            },
            () => {},
        );
        return () => {
            live.current = false;
        };
    }, []);
    return value;
}
