import { api, errorText, listen } from "../ipc";

export interface UpdateOffer {
    version: string;
    currentVersion: string;
    notes: string;
    date: string | null;
    handle: number;
}

export type UpdateCheckResult = ({ kind: "available" } & UpdateOffer) | { kind: "upToDate" } | { kind: "notConfigured"; message: string };

export interface DownloadProgress {
    downloaded: number;
    total: number | null;
}

const NOT_CONFIGURED = "No update server is configured in this build of Veltra.";
const NOT_PUBLISHED =
    "No published Veltra release was found on the update server yet, or the server could not be reached. Try again later.";

// The updater client's own texts, matched whole before the general rules: a server that answered
// with an error status is there, only without a release for us.
const KNOWN_TEXTS: Record<string, string> = {
    "updater does not have any endpoints set.": NOT_CONFIGURED,
    "update endpoint did not respond with a successful status code": NOT_PUBLISHED,
    "could not fetch a valid release json from the remote": NOT_PUBLISHED,
};

export function describeUpdateError(failure: unknown): string {
    const text = errorText(failure);
    const lower = text.toLowerCase();
    const known = KNOWN_TEXTS[lower.trim()];
    if (known) return known;
    const has = (...pieces: string[]) => pieces.some((p) => lower.includes(p.toLowerCase()));
    if (has("endpoint") && has("empty", "no", "configured")) return NOT_CONFIGURED;
    if (has("signature")) return `The update was rejected because its signature is not valid (${text}). Nothing was installed.`;
    if (has("valid release JSON")) return NOT_PUBLISHED;
    if (has("network", "dns", "connect", "timed out", "offline", "request")) {
        return `Could not reach the update server. Check your internet connection. (${text})`;
    }
    return text;
}

export async function checkForUpdate(): Promise<UpdateCheckResult> {
    const info = await api.appInfo();
    if (info.updateEndpoints.length === 0) return { kind: "notConfigured", message: NOT_CONFIGURED };
    try {
        const offer = await api.updateCheck(30_000);
        if (offer) {
            await api.updaterRecordCheck(offer.version, null);
            return {
                kind: "available",
                version: offer.version,
                currentVersion: offer.currentVersion,
                notes: offer.body ?? "",
                date: offer.date ?? null,
                handle: offer.handle,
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

interface DownloadEvent {
    handle?: number;
    event: "Started" | "Progress" | "Finished";
    data?: { contentLength?: number | null; chunkLength?: number };
}

export const restartApp = () => api.restart();

async function failWith(prefix: string, failure: unknown): Promise<never> {
    const text = describeUpdateError(failure);
    await api.updaterInstallFailed(prefix + text).catch(() => {});
    throw new Error(text);
}

export async function downloadAndInstallUpdate(offer: UpdateOffer, onProgress: (p: DownloadProgress) => void) {
    let downloaded = 0;
    let total: number | null = null;
    const stop = await listen<DownloadEvent>("update-download", (e) => {
        if (e.handle !== undefined && e.handle !== offer.handle) return;
        if (e.event === "Started") total = e.data?.contentLength ?? null;
        else if (e.event === "Progress") downloaded += e.data?.chunkLength ?? 0;
        onProgress({ downloaded, total: e.event === "Finished" ? (total ?? downloaded) : total });
    });
    try {
        await api.updateDownload(offer.handle);
    } catch (failure) {
        return failWith("Download failed: ", failure);
    } finally {
        stop();
    }
    await api.updaterMarkInstalling(offer.version);
    try {
        await api.updateInstall(offer.handle);
        await restartApp();
    } catch (failure) {
        return failWith("Installation failed: ", failure);
    }
}
