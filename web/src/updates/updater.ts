import { api, errorText, invoke } from "../ipc";

export type UpdateCheckResult =
    | { kind: "available"; version: string; currentVersion: string; notes: string; date: string | null; handle: unknown }
    | { kind: "upToDate" }
    | { kind: "notConfigured"; message: string };

const NOT_CONFIGURED = "No update server is configured in this build of Veltra.";

export function describeUpdateError(failure: unknown): string {
    const text = errorText(failure);
    const has = (...pieces: string[]) => pieces.some((p) => text.toLowerCase().includes(p.toLowerCase()));
    if (has("endpoint") && has("empty", "no", "configured")) return NOT_CONFIGURED;
    if (has("signature")) return `The update was rejected because its signature is not valid (${text}). Nothing was installed.`;
    if (has("valid release JSON")) {
        return "No published Veltra release was found on the update server yet, or the server could not be reached. Try again later.";
    }
    if (has("network", "dns", "connect", "timed out", "offline", "request")) {
        return `Could not reach the update server. Check your internet connection. (${text})`;
    }
    return text;
}

interface Offer {
    version: string;
    currentVersion: string;
    date?: string | null;
    body?: string | null;
}

export async function checkForUpdate(): Promise<UpdateCheckResult> {
    const info = await api.appInfo();
    if (info.updateEndpoints.length === 0) return { kind: "notConfigured", message: NOT_CONFIGURED };
    try {
        const offer = await invoke<Offer | null>("plugin:updater|check", { timeout: 30_000 });
        if (offer) {
            await api.updaterRecordCheck(offer.version, null);
            return {
                kind: "available",
                version: offer.version,
                currentVersion: offer.currentVersion,
                notes: offer.body ?? "",
                date: offer.date ?? null,
                handle: offer,
            };
        }
        await api.updaterRecordCheck(info.version, null);
        return { kind: "upToDate" };
    } catch (failure) {
        const text = describeUpdateError(failure);
        await api.updaterRecordCheck(null, text).catch(() => {});
        throw new Error(text);
    }
}
