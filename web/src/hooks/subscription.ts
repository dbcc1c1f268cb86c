import { useEffect, useRef } from "react";
import { listen } from "../ipc";

// Ends a listening once its registration settles, also when its owner is already gone.
export function endListening(registration: Promise<() => void>): void {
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
}

export interface Subscription<E, A> {
    listen: (handler: (payload: E) => void) => Promise<() => void>;
    load: () => Promise<A>;
    event: (payload: E) => void;
    // `afterEvent`: an event came before the answer, so the answer may be older than what is held.
    loaded: (answer: A, afterEvent: boolean) => void;
    failed?: (afterEvent: boolean) => void;
}

// Listens first and then loads, so that no event falls between the load's answer and the
// listening. Nothing is called back once the returned stop has run.
export function subscribeThenLoad<E, A>(s: Subscription<E, A>): () => void {
    let live = true;
    let afterEvent = false;
    const registration = s.listen((payload) => {
        if (!live) return;
        afterEvent = true;
        s.event(payload);
    });
    s.load().then(
        (answer) => live && s.loaded(answer, afterEvent),
        () => live && s.failed?.(afterEvent),
    );
    return () => {
        live = false;
        endListening(registration);
    };
}

// The same for a component: subscribes on mount with the latest callbacks, stops on unmount.
export function useSubscribeThenLoad<E, A>(event: string, callbacks: Omit<Subscription<E, A>, "listen">): void {
    const latest = useRef(callbacks);
    latest.current = callbacks;
    useEffect(
        () =>
            subscribeThenLoad<E, A>({
                listen: (handler) => listen<E>(event, handler),
                load: () => latest.current.load(),
                event: (payload) => latest.current.event(payload),
                loaded: (answer, afterEvent) => latest.current.loaded(answer, afterEvent),
                failed: (afterEvent) => latest.current.failed?.(afterEvent),
            }),
        [event],
    );
}
