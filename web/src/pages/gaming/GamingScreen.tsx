import { useState } from "react";
import { ChartColors } from "../../charts/colors";
import { LineChart, type ChartLine } from "../../charts/LineChart";
import { Badge, Card, clickableRow, ConfirmDialog, EmptyState, ErrorNotice, Notice, PageHeader, Spinner, Stat, useToast } from "../../components";
import { formatBytes, formatDateTime, formatDuration, formatPercent, formatTemperature, priorityLabel } from "../../format/format";
import { useAsyncData } from "../../hooks/useAsyncData";
import { useInterval } from "../../hooks/useInterval";
import { api, errorText, type GamingProfile, type SessionSummary } from "../../ipc";
import { newProfile, ProfileEditor } from "./ProfileEditor";
import { lastSampleTime, mergePolled, type ActiveSession, type SessionSample } from "./session";

const percentText = (v: number) => `${v.toFixed(0)}%`;
const usageLines = (samples: SessionSample[]): ChartLine[] => [
    { label: "CPU", data: samples.map((s) => ({ t: s.t, v: s.cpu })), color: ChartColors.cpu, format: percentText },
    { label: "GPU", data: samples.map((s) => ({ t: s.t, v: s.gpu })), color: ChartColors.secondary, format: percentText },
];
const pair = (a: string, b: string) => `${a} / ${b}`;

export function GamingScreen({ active, onChanged }: { active: ActiveSession | null; onChanged: () => void }) {
    const toast = useToast();
    const [editing, setEditing] = useState<GamingProfile | null>(null);
    const [deleting, setDeleting] = useState<GamingProfile | null>(null);
    const [busy, setBusy] = useState(false);
    const [summary, setSummary] = useState<SessionSummary | null>(null);
    const profiles = useAsyncData(() => api.gamingProfiles());
    const plans = useAsyncData(() => api.powerPlans());
    const history = useAsyncData(() => api.sessions(), [active?.id]);
    const planList = plans.data ?? [];
    const list = profiles.data ?? [];

    const start = async (profile: GamingProfile, launch: boolean) => {
        setBusy(true);
        try {
            const session = await api.startSession(profile.id, launch);
            toast(
                "success",
                `Gaming Mode on for ${profile.name}`,
                session.warnings.length > 0 ? session.warnings.join(" ") : `${session.applied.length} temporary change(s) applied.`,
            );
            onChanged();
        } catch (failure) {
            toast("error", "Could not start Gaming Mode", errorText(failure));
        }
        setBusy(false);
    };
    const stop = async () => {
        setBusy(true);
        try {
            const ended = await api.stopSession();
            if (ended.restoredOk) toast("success", "Gaming Mode ended", "All settings were restored.");
            else toast("warning", "Gaming Mode ended", ended.restoreMessages.join(" "));
            setSummary(ended);
            onChanged();
        } catch (failure) {
            toast("error", "Could not end the session", errorText(failure));
        }
        setBusy(false);
    };
    const remove = async (profile: GamingProfile) => {
        try {
            await api.deleteGamingProfile(profile.id);
        } catch (failure) {
            toast("error", "Delete failed", errorText(failure));
        }
        setDeleting(null);
        void profiles.reload();
    };
    const settingsLine = (p: GamingProfile) =>
        [
            p.powerPlan !== null && `Power plan: ${planList.find((plan) => plan.guid === p.powerPlan)?.name ?? "custom"}`,
            p.gamePriority !== null && `Game priority: ${priorityLabel(p.gamePriority)}`,
            p.enableGameMode && "Windows Game Mode",
            p.disableAccessibilityShortcuts && "Accessibility shortcuts off",
            p.gpuHighPerformance && "High-performance GPU",
            p.backgroundApps.length > 0 && `${p.backgroundApps.length} background app(s) lowered`,
        ]
            .filter(Boolean)
            .join(" · ");

    return (
        <div className="page">
            <PageHeader
                title="Gaming Mode"
                subtitle="Temporary, automatically restored settings while you play. Veltra never touches game files, anti-cheat software or Windows security."
                actions={
                    <button type="button" className="btn btn-primary" onClick={() => setEditing(newProfile())}>
                        New profile
                    </button>
                }
            />
            {active && <ActiveSessionPanel session={active} busy={busy} onStop={stop} />}
            <Card title="Profiles">
                <ErrorNotice error={profiles.error} />
                {list.length === 0 && !profiles.loading && (
                    <EmptyState>Create a profile for a game to switch settings automatically when it starts and restore them when it closes.</EmptyState>
                )}
                {list.map((p) => {
                    const own = active?.profileId === p.id;
                    return (
                        <div key={p.id} className="row-card stack" data-profile={p.name}>
                            <div>
                                <strong>{p.name}</strong> {p.autoActivate && <Badge>Auto-start</Badge>}{" "}
                                {own && <Badge tone="good">Active</Badge>}
                            </div>
                            <div className="muted small mono">{p.exePath}</div>
                            <div className="muted small">{settingsLine(p)}</div>
                            <div className="form-row">
                                <button type="button" className="btn btn-ghost" disabled={own} onClick={() => setEditing(p)}>
                                    Edit
                                </button>
                                <button type="button" className="btn btn-ghost" disabled={own} onClick={() => setDeleting(p)}>
                                    Delete
                                </button>
                                <button type="button" className="btn" disabled={active !== null || busy} onClick={() => start(p, false)}>
                                    Activate
                                </button>
                                <button type="button" className="btn" disabled={active !== null || busy} onClick={() => start(p, true)}>
                                    Launch game
                                </button>
                            </div>
                        </div>
                    );
                })}
            </Card>
            <Card title="Session history">
                {(history.data ?? []).length === 0 ? (
                    <p className="muted">No sessions yet.</p>
                ) : (
                    <table className="table compact">
                        <tbody>
                            {history.data!.map((s) => (
                                <tr key={s.id} {...clickableRow(() => setSummary(s))}>
                                    <td>
                                        <strong>{s.profileName}</strong>
                                        <div className="muted small">{formatDateTime(s.startedAt)}</div>
                                    </td>
                                    <td>{formatDuration(s.durationSecs)}</td>
                                    <td>CPU avg {formatPercent(s.stats.avgCpu)}</td>
                                    <td>GPU avg {formatPercent(s.stats.avgGpu)}</td>
                                    <td>{s.restoredOk ? <Badge tone="good">Restored</Badge> : <Badge tone="warn">Check</Badge>}</td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                )}
            </Card>
            {summary && <SessionDetails summary={summary} onClose={() => setSummary(null)} />}
            {editing && (
                <ProfileEditor
                    profile={editing}
                    plans={planList}
                    onCancel={() => setEditing(null)}
                    onSaved={() => {
                        setEditing(null);
                        void profiles.reload();
                    }}
                />
            )}
            <ConfirmDialog
                open={deleting !== null}
                title={`Delete profile "${deleting?.name ?? ""}"?`}
                confirmLabel="Delete"
                danger
                onConfirm={() => deleting && remove(deleting)}
                onCancel={() => setDeleting(null)}
            >
                The game itself is not affected.
            </ConfirmDialog>
        </div>
    );
}

function ActiveSessionPanel({ session, busy, onStop }: { session: ActiveSession; busy: boolean; onStop: () => void }) {
    const [polled, setPolled] = useState<ActiveSession | null>(null);
    const [now, setNow] = useState(Date.now());
    const shown = polled?.id === session.id ? polled : session;
    useInterval(() => {
        setNow(Date.now());
        const since = lastSampleTime(shown);
        api.activeSession(since).then(
            (answer) => {
                if (!answer) return;
                const merged = mergePolled(shown, answer, since);
                if (merged) setPolled(merged);
                else api.activeSession(null).then((whole) => whole && setPolled(whole), () => {});
            },
            () => {},
        );
    }, 2000);
    const last = shown.samples.at(-1);
    const running = Math.max(0, (now - Date.parse(shown.startedAt)) / 1000);
    return (
        <Card
            title={
                <>
                    <span className="dot dot-live" /> Session active: {shown.profileName}
                </>
            }
            actions={
                <button type="button" className="btn btn-danger" disabled={busy} onClick={onStop}>
                    {busy ? <Spinner /> : "End session & restore"}
                </button>
            }
        >
            <div className="grid grid-4">
                <Stat label="Running for" value={formatDuration(running)} />
                <Stat label="Game" value={shown.gamePid !== null ? `Detected (PID ${shown.gamePid})` : "Waiting for game"} sub={shown.exeName} />
                <Stat
                    label="CPU / GPU"
                    value={last ? pair(formatPercent(last.cpu), formatPercent(last.gpu)) : "—"}
                    sub={last ? `Game CPU ${formatPercent(last.gameCpu, 1)}` : ""}
                />
                <Stat
                    label="Temperatures"
                    value={last ? pair(formatTemperature(last.cpuTemp), formatTemperature(last.gpuTemp)) : "—"}
                    sub="CPU / GPU"
                />
            </div>
            <LineChart ariaLabel="Session CPU and GPU usage" yMax={100} lines={usageLines(shown.samples)} />
            <details>
                <summary>Temporary changes ({shown.applied.length})</summary>
                <ul className="plain small">
                    {shown.applied.map((line, i) => (
                        <li key={i}>{line}</li>
                    ))}
                </ul>
            </details>
            {shown.warnings.length > 0 && <Notice tone="warn">{shown.warnings.join(" ")}</Notice>}
            <p className="muted small">
                Settings are restored automatically when the game closes, when you end the session, when Veltra exits, or at
                the next start if Veltra was interrupted.
            </p>
        </Card>
    );
}

function SessionDetails({ summary: s, onClose }: { summary: SessionSummary; onClose: () => void }) {
    return (
        <Card
            title={`${s.profileName} — ${formatDateTime(s.startedAt)}`}
            actions={
                <button type="button" className="btn btn-ghost" onClick={onClose}>
                    Close
                </button>
            }
        >
            <div className="grid grid-4">
                <Stat label="Duration" value={formatDuration(s.durationSecs)} sub={s.endReason} />
                <Stat label="CPU avg / max" value={pair(formatPercent(s.stats.avgCpu), formatPercent(s.stats.maxCpu))} />
                <Stat label="GPU avg / max" value={pair(formatPercent(s.stats.avgGpu), formatPercent(s.stats.maxGpu))} />
                <Stat
                    label="Game memory (max)"
                    value={formatBytes(s.stats.maxGameMem)}
                    sub={`Temps max ${pair(formatTemperature(s.stats.maxCpuTemp), formatTemperature(s.stats.maxGpuTemp))}`}
                />
            </div>
            <LineChart ariaLabel="Session usage" yMax={100} lines={usageLines(s.samples)} />
            <ul className="plain small">
                {s.restoreMessages.map((m, i) => (
                    <li key={i}>{m}</li>
                ))}
            </ul>
        </Card>
    );
}
