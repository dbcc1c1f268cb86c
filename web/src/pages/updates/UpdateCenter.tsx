import { useState } from "react";
import { Badge, Card, ConfirmDialog, Notice, PageHeader, Spinner, Stat } from "../../components";
import { formatBytes, formatDateTime, formatRelativeTime } from "../../format/format";
import { useAsyncData } from "../../hooks/useAsyncData";
import { api, errorText, type AppInfo } from "../../ipc";
import {
    checkForUpdate,
    downloadAndInstallUpdate,
    restartApp,
    type DownloadProgress,
    type UpdateOffer,
} from "../../updates/updater";

export function UpdateCenter({ info, onAvailable }: { info: AppInfo | null; onAvailable: (available: boolean) => void }) {
    const state = useAsyncData(() => api.updaterState());
    const [checking, setChecking] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const [success, setSuccess] = useState<string | null>(null);
    const [offer, setOffer] = useState<UpdateOffer | null>(null);
    const [confirming, setConfirming] = useState(false);
    const [progress, setProgress] = useState<DownloadProgress | null>(null);
    const [installing, setInstalling] = useState(false);
    const [paused, setPaused] = useState(false);
    const held = state.data;

    const check = async () => {
        setChecking(true);
        setError(null);
        setSuccess(null);
        try {
            const result = await checkForUpdate();
            if (result.kind === "available") {
                setOffer(result);
                onAvailable(true);
            } else if (result.kind === "upToDate") {
                setOffer(null);
                setSuccess("Veltra is up to date.");
                onAvailable(false);
            } else setError(result.message);
        } catch (failure) {
            setError(errorText(failure));
        }
        setChecking(false);
        void state.reload();
    };

    const install = async () => {
        if (!offer) return;
        setConfirming(false);
        setInstalling(true);
        setError(null);
        setProgress(null);
        try {
            await downloadAndInstallUpdate(offer, setProgress);
        } catch (failure) {
            setError(errorText(failure));
            setPaused(true);
        }
        setInstalling(false);
        void state.reload();
    };

    const share = progress?.total ? Math.min((progress.downloaded / progress.total) * 100, 100) : 5;
    const lastResult = held?.lastResult;

    return (
        <div className="page">
            <PageHeader
                title="Update Center"
                subtitle="Updates are downloaded from Veltra's public release server and installed only after their digital signature is verified."
                actions={
                    <button type="button" className="btn btn-primary" disabled={checking || installing} onClick={check}>
                        {checking && <Spinner />}
                        Check for updates
                    </button>
                }
            />
            <div className="grid grid-3">
                <Card>
                    <Stat label="Installed version" value={info?.version ?? "—"} />
                </Card>
                <Card>
                    <Stat
                        label="Latest version"
                        value={offer?.version ?? held?.latestSeen ?? "Not checked"}
                        sub={offer ? <Badge tone="accent">Update available</Badge> : undefined}
                    />
                </Card>
                <Card>
                    <Stat
                        label="Last check"
                        value={held?.lastCheck ? formatRelativeTime(held.lastCheck) : "never"}
                        sub={held?.lastCheck ? formatDateTime(held.lastCheck) : ""}
                    />
                </Card>
            </div>
            {info && info.updateEndpoints.length === 0 && (
                <Notice tone="warn">
                    No update server is configured in this build. Builds produced by the release workflow include the update server
                    address.
                </Notice>
            )}
            {info && !info.updatePubkeyConfigured && (
                <Notice tone="bad">The update signing key is missing or invalid; updates cannot be installed.</Notice>
            )}
            {lastResult && <Notice tone={lastResult.includes("did not") ? "warn" : "good"}>{lastResult}</Notice>}
            {success && <Notice tone="good">{success}</Notice>}
            {error && (
                <Notice tone="bad">
                    {error}
                    {paused && (
                        <div>
                            Veltra paused its background monitoring to prepare for the update.{" "}
                            <button type="button" className="btn btn-link" onClick={() => restartApp().catch(() => {})}>
                                Restart Veltra
                            </button>{" "}
                            to resume, then try again.
                        </div>
                    )}
                </Notice>
            )}
            {offer && (
                <Card
                    title={`Veltra ${offer.version}`}
                    actions={
                        <button type="button" className="btn btn-primary" disabled={installing} onClick={() => setConfirming(true)}>
                            Download & install
                        </button>
                    }
                >
                    <span className="muted">
                        Current {offer.currentVersion}
                        {offer.date ? ` · released ${formatDateTime(offer.date)}` : ""}
                    </span>
                    <h3 className="small-head">Release notes</h3>
                    <pre className="notes">{offer.notes || "No release notes were provided."}</pre>
                    {installing && (
                        <>
                            <div className="meter" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(share)}>
                                <div className="meter-fill meter-ok" style={{ width: `${share}%` }} />
                            </div>
                            <span className="muted small">
                                {progress === null
                                    ? "Starting download…"
                                    : formatBytes(progress.downloaded) + (progress.total !== null ? ` of ${formatBytes(progress.total)}` : "")}
                            </span>
                        </>
                    )}
                </Card>
            )}
            <ConfirmDialog
                open={confirming && offer !== null}
                title={`Install Veltra ${offer?.version ?? ""}?`}
                confirmLabel="Install and restart"
                onCancel={() => setConfirming(false)}
                onConfirm={install}
            >
                <p>
                    Veltra will download the update, verify its signature, end any active Gaming Mode session (restoring its
                    settings), then close, install and restart. If anything fails, your current version keeps working.
                </p>
            </ConfirmDialog>
        </div>
    );
}
