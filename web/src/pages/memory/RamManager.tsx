import { useEffect, useMemo, useRef, useState } from "react";
import { ChartColors } from "../../charts/colors";
import { LineChart } from "../../charts/LineChart";
import { Badge, Card, CheckBox, Choice, clickableRow, ConfirmDialog, ErrorNotice, Meter, Notice, PageHeader, Stat, useToast } from "../../components";
import { formatBytes, formatDateTime, formatPercent, UNAVAILABLE } from "../../format/format";
import { useSettings } from "../../frame/SettingsStore";
import type { Settings } from "../../frame/settings";
import { useAsyncData } from "../../hooks/useAsyncData";
import { useAttempt } from "../../hooks/useAttempt";
import { api, errorText, type MemoryLimit } from "../../ipc";
import { useMetrics } from "../../metrics/MetricsStore";
import { toSeries } from "../../metrics/samples";
import { shownStart, type ProcessInfo } from "../processes/processes";
import { useProcessList } from "../processes/processList";

type LimitKind = "workingSet" | "commit";

const MIN_MB: Record<LimitKind, number> = { workingSet: 64, commit: 256 };
const KINDS: Array<[LimitKind, string]> = [
    ["workingSet", "Working set (RAM in use)"],
    ["commit", "Committed memory (hard cap)"],
];
const COOLDOWNS = [60, 300, 900, 1800, 3600].map((s): [number, string] => [s, `${s / 60} min`]);
const DASH = "—";

// The 60 largest processes whose name or pid holds the filter.
export function processesByMemory(list: ProcessInfo[], filter: string): ProcessInfo[] {
    const query = filter.trim().toLowerCase();
    return list
        .filter((p) => query === "" || p.name.toLowerCase().includes(query) || String(p.pid).includes(query))
        .sort((a, b) => b.memoryBytes - a.memoryBytes)
        .slice(0, 60);
}

export function RamManager() {
    const { snapshot, history } = useMetrics();
    const toast = useToast();
    const attempt = useAttempt();
    const processes = useProcessList(3000);
    const limits = useAsyncData(() => api.memoryLimits());
    const [filter, setFilter] = useState("");
    const [selected, setSelected] = useState<ProcessInfo | null>(null);
    const [kind, setKind] = useState<LimitKind>("workingSet");
    const [maxMb, setMaxMb] = useState(1024);
    const [confirming, setConfirming] = useState(false);
    const [busy, setBusy] = useState(false);

    const m = snapshot?.memory;
    const bytes = (v: number | null | undefined) => (snapshot ? formatBytes(v) : DASH);
    const shown = useMemo(() => processesByMemory(processes.data ?? [], filter), [processes.data, filter]);
    const lines = useMemo(
        () => [
            { label: "In use", data: toSeries(history, "mem"), color: ChartColors.primary, format: formatPercent },
            { label: "Commit", data: toSeries(history, "commit"), color: ChartColors.secondary, format: formatPercent },
        ],
        [history],
    );

    const apply = async (p: ProcessInfo) => {
        setBusy(true);
        if (await attempt("Could not apply limit", () => api.applyMemoryLimit(p.pid, kind, maxMb, shownStart(p)))) {
            toast("success", `Limit applied to ${p.name}`, "Remove it below at any time.");
            void limits.reload();
        }
        setBusy(false);
        setConfirming(false);
    };

    const remove = (limit: MemoryLimit) =>
        attempt("Could not remove limit", async () => {
            const outcome = await api.revert(limit.entryId);
            toast("success", `Limit removed from ${limit.exeName}`, outcome.message);
            void limits.reload();
        });

    const min = MIN_MB[kind];
    const kindText = kind === "workingSet" ? "Working-set" : "Committed-memory";
    return (
        <div className="page">
            <PageHeader
                title="RAM Manager"
                subtitle="Live memory usage and optional per-app limits. Veltra does not flush memory or close apps automatically."
            />
            <div className="grid grid-4">
                <div className="card">
                    <Stat
                        label="In use"
                        value={bytes(m?.used)}
                        sub={snapshot ? `${formatPercent(m?.usagePercent)} of ${formatBytes(m?.total)}` : ""}
                    />
                    <Meter value={m?.usagePercent} label="Memory usage" />
                </div>
                <div className="card">
                    <Stat label="Available" value={bytes(m?.available)} />
                </div>
                <div className="card">
                    <Stat
                        label="Committed"
                        value={typeof m?.commitUsed === "number" ? formatBytes(m.commitUsed) : UNAVAILABLE}
                        sub={typeof m?.commitLimit === "number" ? `limit ${formatBytes(m.commitLimit)}` : ""}
                    />
                </div>
                <div className="card">
                    <Stat label="Page file in use" value={bytes(m?.swapUsed)} sub={snapshot ? `of ${formatBytes(m?.swapTotal)}` : ""} />
                </div>
            </div>
            <div className="grid grid-2">
                <Card title="Memory history">
                    <LineChart lines={lines} yMax={100} ariaLabel="Memory and commit usage over time" />
                </Card>
                <Card title="Usage alerts">
                    <AlertSettings />
                </Card>
            </div>
            <Card title="Active limits">
                <ErrorNotice error={limits.error} />
                {!limits.data?.length ? (
                    <p className="muted">No memory limits are active.</p>
                ) : (
                    <table className="table">
                        <tbody>
                            {limits.data.map((l) => (
                                <tr key={l.entryId}>
                                    <td>
                                        <strong>{l.exeName}</strong> <span className="muted">PID {l.pid}</span>
                                    </td>
                                    <td>
                                        {l.kind === "workingSet" ? <Badge>Working set</Badge> : <Badge tone="warn">Committed memory</Badge>}
                                    </td>
                                    <td className="num">{formatBytes(l.maxBytes)}</td>
                                    <td className="muted small">{formatDateTime(l.createdAt)}</td>
                                    <td className="right">
                                        <button type="button" className="btn" onClick={() => void remove(l)}>
                                            Remove
                                        </button>
                                    </td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                )}
            </Card>
            <div className="split">
                <Card title="Processes by memory" className="grow scroll">
                    <input className="search" placeholder="Filter" aria-label="Filter processes" value={filter} onChange={(e) => setFilter(e.target.value)} />
                    <table className="table compact">
                        <tbody>
                            {shown.map((p) => (
                                <tr key={p.pid} {...clickableRow(() => setSelected(p), p.pid === selected?.pid)}>
                                    <td className="ellipsis">{p.name}</td>
                                    <td className="num muted">{p.pid}</td>
                                    <td className="num">{formatBytes(p.memoryBytes)}</td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                </Card>
                <Card title="Limit an app's memory" className="side">
                    <Notice tone="warn">
                        Limits are optional and experimental for most apps. A <strong>working-set limit</strong> keeps less of the app in
                        RAM; Windows pages the rest to disk, which can make that app much slower. A <strong>committed-memory limit</strong>{" "}
                        caps how much memory the app may allocate; when reached, the app gets out-of-memory errors and may crash. Windows
                        processes, security software and anti-cheat are never limited.
                    </Notice>
                    {!selected ? (
                        <p className="muted">Select one of your apps on the left.</p>
                    ) : (
                        <div className="form-grid">
                            <p>
                                <strong>{selected.name}</strong> <span className="muted">uses {formatBytes(selected.memoryBytes)}</span>
                            </p>
                            <Choice label="Limit type" value={kind} options={KINDS} onChange={setKind} />
                            <label className="form-col">
                                <span className="setup-label">Maximum (MB, at least {min})</span>
                                <input type="number" min={min} step={64} value={maxMb} onChange={(e) => setMaxMb(Math.max(0, Number(e.target.value) || 0))} />
                            </label>
                            {kind === "commit" && (
                                <p className="warn-text small">
                                    A committed-memory limit is released when Veltra exits normally. If Veltra is restarted while the app keeps
                                    running, the limit stays until the app is closed (a Windows restriction).
                                </p>
                            )}
                            <button type="button" className="btn btn-primary" disabled={maxMb < min || busy} onClick={() => setConfirming(true)}>
                                Apply limit
                            </button>
                        </div>
                    )}
                </Card>
            </div>
            <ConfirmDialog
                open={confirming && selected !== null}
                title={`Limit ${selected?.name}?`}
                confirmLabel="Apply limit"
                danger
                busy={busy}
                acknowledgement="I understand this app may become slow or unstable, and that I can remove the limit at any time."
                onConfirm={() => selected && void apply(selected)}
                onCancel={() => setConfirming(false)}
            >
                <p>
                    {kindText} limit of <strong>{maxMb} MB</strong> on {selected?.name} (PID {selected?.pid}).
                </p>
            </ConfirmDialog>
        </div>
    );
}

// The threshold is saved when a drag ends, or once other changes (keys held down, assistive
// tools) settle: not at every step.
const SETTLE_MS = 400;

function AlertSettings() {
    const { settings, save } = useSettings();
    const toast = useToast();
    const [draft, setDraft] = useState<number | null>(null);
    const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
    // A slow drag pauses longer than the settle time; while the pointer is down only its release saves.
    const dragging = useRef(false);
    const latest = useRef({ settings, save, draft });
    latest.current = { settings, save, draft };

    const saveKey = (change: Partial<Settings>) => {
        const current = latest.current.settings;
        return current ? latest.current.save({ ...current, ...change }) : Promise.reject(new Error("Settings are not loaded"));
    };
    const flush = () => {
        if (timer.current) clearTimeout(timer.current);
        timer.current = null;
        const value = latest.current.draft;
        if (value === null) return;
        if (value !== latest.current.settings?.memoryAlertThreshold) {
            saveKey({ memoryAlertThreshold: value }).then(
                () => setDraft(null),
                () => setDraft(null),
            );
        } else setDraft(null);
    };
    // A drag still settling when the screen is left is saved all the same.
    useEffect(() => () => flush(), []);

    if (!settings) return null;
    const threshold = draft ?? settings.memoryAlertThreshold;
    return (
        <div className="form-grid">
            <CheckBox
                label="Notify me when memory usage is high"
                checked={settings.memoryAlertEnabled}
                onChange={(on) => saveKey({ memoryAlertEnabled: on }).catch((failure) => toast("error", "Not saved", errorText(failure)))}
            />
            <label className="form-col">
                <span className="setup-label">Threshold: {threshold}%</span>
                <input
                    type="range"
                    min={50}
                    max={99}
                    step={1}
                    value={threshold}
                    onChange={(e) => {
                        const value = Number(e.target.value);
                        latest.current.draft = value;
                        setDraft(value);
                        if (timer.current) clearTimeout(timer.current);
                        timer.current = dragging.current ? null : setTimeout(flush, SETTLE_MS);
                    }}
                    onPointerDown={() => {
                        dragging.current = true;
                        // Released anywhere, even outside the slider.
                        const end = () => {
                            window.removeEventListener("pointerup", end);
                            window.removeEventListener("pointercancel", end);
                            dragging.current = false;
                            flush();
                        };
                        window.addEventListener("pointerup", end);
                        window.addEventListener("pointercancel", end);
                    }}
                    onKeyUp={flush}
                />
            </label>
            <Choice
                label="Minimum time between alerts"
                value={settings.memoryAlertCooldownSecs}
                options={COOLDOWNS}
                onChange={(v) => saveKey({ memoryAlertCooldownSecs: v }).catch(() => {})}
            />
        </div>
    );
}
