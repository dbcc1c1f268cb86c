import type { ActiveSession } from "../../ipc/replies";
export type { SessionSample, ActiveSession } from "../../ipc/replies";

// As many as the back end keeps for one session.
export const MAX_SESSION_SAMPLES = 7200;

export const lastSampleTime = (session: ActiveSession | null) => session?.samples.at(-1)?.t ?? null;

// A poll asked with `sinceSample` answers only the newer samples of the session it found. They
// extend the held list when it is the same session; another session's answer is taken whole
// only when it was asked for whole, otherwise null asks the caller to fetch it whole.
export function mergePolled(held: ActiveSession, answer: ActiveSession, askedSince: number | null): ActiveSession | null {
    if (answer.id !== held.id) return askedSince === null ? answer : null;
    const since = askedSince ?? -Infinity;
    const kept = held.samples.filter((s) => s.t <= since);
    return { ...answer, samples: [...kept, ...answer.samples].slice(-MAX_SESSION_SAMPLES) };
}
