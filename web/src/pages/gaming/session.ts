export interface SessionSample {
    t: number;
    cpu: number;
    gpu: number | null;
    gameCpu: number | null;
    cpuTemp: number | null;
    gpuTemp: number | null;
}

export interface ActiveSession {
    id: string;
    profileId: string;
    profileName: string;
    exeName: string;
    startedAt: string;
    gamePid: number | null;
    applied: string[];
    warnings: string[];
    samples: SessionSample[];
}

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
