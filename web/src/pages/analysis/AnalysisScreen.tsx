import { useState } from "react";
import {
    Badge,
    Card,
    ConfirmDialog,
    EmptyState,
    ErrorNotice,
    PageHeader,
    Spinner,
    Stat,
    useToast,
    type BadgeTone,
} from "../../components";
import { ComparisonView, type RunComparison } from "../../components/ComparisonView";
import { formatBytes, formatDateTime, formatPercent, formatRate, formatTemperature, UNAVAILABLE } from "../../format/format";
import type { PageId } from "../../frame/pages";
import { useAsyncData } from "../../hooks/useAsyncData";
import { api, errorText, type AnalysisRun } from "../../ipc";

type Num = number | null;

const SEVERITY: Record<string, BadgeTone> = { info: "neutral", low: "accent", medium: "warn", high: "bad" };
const DURATIONS = [10, 30, 60, 120];

export function AnalysisScreen({ onNavigate }: { onNavigate: (id: PageId) => void }) {
    const toast = useToast();
    const [duration, setDuration] = useState(30);
    const [label, setLabel] = useState("");
    const [baseline, setBaseline] = useState(false);
    const [running, setRunning] = useState(false);
    const [selected, setSelected] = useState<AnalysisRun | null>(null);
    const [beforeId, setBeforeId] = useState("");
    const [afterId, setAfterId] = useState("");
    const [comparison, setComparison] = useState<RunComparison | null>(null);
    const [deleting, setDeleting] = useState<AnalysisRun | null>(null);
    const runs = useAsyncData(() => api.analysisRuns());
    const list = runs.data ?? [];
    const baselineRun = list.find((r) => r.isBaseline) ?? null;
    const shown = (selected && list.find((r) => r.id === selected.id)) ?? selected ?? list[0] ?? null;

    const start = async () => {
        setRunning(true);
        try {
            const run = await api.runAnalysis(duration, label.trim() || "Analysis", baseline);
            setSelected(run);
            setLabel("");
            void runs.reload();
            toast("success", "Analysis complete", `${run.findings.length} finding(s)`);
        } catch (failure) {
            toast("error", "Analysis failed", errorText(failure));
        }
        setRunning(false);
    };
    const markBaseline = async (id: string) => {
        try {
            await api.setBaseline(id);
        } catch (failure) {
            toast("error", "Failed", errorText(failure));
        }
        void runs.reload();
    };
    const compare = async () => {
        try {
            setComparison(await api.compareRuns(beforeId, afterId));
        } catch (failure) {
            toast("error", "Comparison failed", errorText(failure));
        }
    };
    const remove = async (run: AnalysisRun) => {
        try {
            await api.deleteRun(run.id);
            if (selected?.id === run.id) setSelected(null);
        } catch (failure) {
            toast("error", "Delete failed", errorText(failure));
        }
        setDeleting(null);
        void runs.reload();
    };
    const runChoice = (name: string, value: string, set: (id: string) => void) => (
        <label className="form-col">
            <span className="setup-label">{name}</span>
            <select value={value} onChange={(e) => set(e.target.value)}>
                <option value="">Select…</option>
                {list.map((r) => (
                    <option key={r.id} value={r.id}>
                        {r.label} — {formatDateTime(r.createdAt)}
                    </option>
                ))}
            </select>
        </label>
    );

    return (
        <div className="page">
            <PageHeader
                title="Performance Analysis"
                subtitle="Records real measurements for a period of time and points out the resource that limits performance. Findings show their evidence; expected effects are estimates, not guarantees."
            />
            <Card title="New analysis">
                <div className="form-row">
                    <label className="form-col">
                        <span className="setup-label">Duration</span>
                        <select value={duration} disabled={running} onChange={(e) => setDuration(Number(e.target.value))}>
                            {DURATIONS.map((n) => (
                                <option key={n} value={n}>
                                    {n} seconds
                                </option>
                            ))}
                        </select>
                    </label>
                    <label className="form-col grow">
                        <span className="setup-label">Label</span>
                        <input
                            value={label}
                            maxLength={80}
                            disabled={running}
                            placeholder="e.g. While gaming, After cleanup"
                            onChange={(e) => setLabel(e.target.value)}
                        />
                    </label>
                    <label className="check">
                        <input type="checkbox" checked={baseline} disabled={running} onChange={(e) => setBaseline(e.target.checked)} />
                        <span>Save as baseline</span>
                    </label>
                    <button type="button" className="btn btn-primary" disabled={running} onClick={start}>
                        {running ? (
                            <>
                                <Spinner /> Measuring…
                            </>
                        ) : (
                            "Start"
                        )}
                    </button>
                    {running && (
                        <button type="button" className="btn" onClick={() => api.cancelOperation("analysis").catch(() => {})}>
                            Stop early
                        </button>
                    )}
                </div>
                <p className="muted small">
                    Keep doing what feels slow while the analysis runs so that it is captured in the measurements.
                </p>
            </Card>
            <ErrorNotice error={runs.error} />
            {shown && <RunDetails run={shown} baseline={baselineRun} onNavigate={onNavigate} />}
            <div className="grid grid-2">
                <Card title="History">
                    {list.length === 0 && !runs.loading && <EmptyState>No analyses yet.</EmptyState>}
                    {list.length > 0 && (
                        <table className="table compact">
                            <tbody>
                                {list.map((r) => (
                                    <tr key={r.id} className={r.id === shown?.id ? "selected" : undefined}>
                                        <td>
                                            <button type="button" className="btn-link" onClick={() => setSelected(r)}>
                                                {r.label}
                                            </button>{" "}
                                            {r.isBaseline && <Badge>Baseline</Badge>}
                                            <div className="muted small">
                                                {formatDateTime(r.createdAt)} · {r.durationSecs}s
                                            </div>
                                        </td>
                                        <td className="num small">
                                            CPU {r.metrics.cpuAvg.toFixed(0)}% · RAM {r.metrics.memAvg.toFixed(0)}%
                                        </td>
                                        <td className="right">
                                            {!r.isBaseline && (
                                                <button type="button" className="btn btn-ghost" onClick={() => markBaseline(r.id)}>
                                                    Set baseline
                                                </button>
                                            )}
                                            <button
                                                type="button"
                                                className="btn btn-ghost"
                                                aria-label={`Delete ${r.label}`}
                                                onClick={() => setDeleting(r)}
                                            >
                                                Delete
                                            </button>
                                        </td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                    )}
                </Card>
                <Card title="Compare two runs">
                    <div className="form-row">
                        {runChoice("Before", beforeId, setBeforeId)}
                        {runChoice("After", afterId, setAfterId)}
                        <button type="button" className="btn" disabled={!beforeId || !afterId || beforeId === afterId} onClick={compare}>
                            Compare
                        </button>
                    </div>
                    {comparison && <ComparisonView comparison={comparison} />}
                </Card>
            </div>
            <ConfirmDialog
                open={deleting !== null}
                title="Delete this analysis?"
                confirmLabel="Delete"
                danger
                onConfirm={() => deleting && remove(deleting)}
                onCancel={() => setDeleting(null)}
            >
                {deleting && `"${deleting.label}" from ${formatDateTime(deleting.createdAt)} will be removed from the history.`}
            </ConfirmDialog>
        </div>
    );
}

function RunDetails({ run, baseline, onNavigate }: { run: AnalysisRun; baseline: AnalysisRun | null; onNavigate: (id: PageId) => void }) {
    const m = run.metrics;
    const c = run.context;
    const note = (value: Num, base: Num | undefined) =>
        baseline && baseline.id !== run.id && value !== null && base !== null && base !== undefined
            ? ` (baseline ${base.toFixed(0)}%)`
            : "";
    const pct1 = (v: Num) => formatPercent(v, 1);
    return (
        <>
            <Card title={`${run.label} — measured values`} actions={<span className="muted small">{m.samples} samples over {run.durationSecs}s</span>}>
                <div className="grid grid-4">
                    <Stat label="CPU average" value={pct1(m.cpuAvg)} sub={`95th percentile ${formatPercent(m.cpuP95)}${note(m.cpuAvg, baseline?.metrics.cpuAvg)}`} />
                    <Stat label="Busiest core (avg)" value={pct1(m.cpuMaxCoreAvg)} sub="single-thread pressure" />
                    <Stat label="Memory average" value={pct1(m.memAvg)} sub={`Commit ${formatPercent(m.commitAvg)}${note(m.memAvg, baseline?.metrics.memAvg)}`} />
                    <Stat label="GPU average" value={pct1(m.gpuAvg)} sub={`Peak ${formatPercent(m.gpuMax)}`} />
                    <Stat label="Disk busy" value={pct1(m.diskBusyAvg)} sub={`R ${formatRate(m.diskReadAvg)} · W ${formatRate(m.diskWriteAvg)}`} />
                    <Stat label="Hard page reads" value={m.pageReadsAvg === null ? UNAVAILABLE : `${m.pageReadsAvg.toFixed(1)}/s`} sub="memory paged in from disk" />
                    <Stat label="CPU temperature (max)" value={formatTemperature(m.cpuTempMax)} />
                    <Stat label="GPU temperature (max)" value={formatTemperature(m.gpuTempMax)} />
                </div>
                <div className="kv small">
                    <span>Power plan</span>
                    <span>{c.powerPlan ?? UNAVAILABLE}</span>
                    <span>Startup apps</span>
                    <span>{c.startupEnabled ?? UNAVAILABLE}</span>
                    <span>System drive free</span>
                    <span>
                        {formatBytes(c.systemDriveFreeBytes)} ({formatPercent(c.systemDriveFreePct)})
                    </span>
                    <span>Processes</span>
                    <span>{c.processCount}</span>
                </div>
            </Card>
            <div className="grid grid-2">
                <Card title="Findings">
                    {run.findings.map((f) => (
                        <div key={f.id} className="row-card stack">
                            <div className="row-title">
                                <Badge tone={SEVERITY[f.severity] ?? "neutral"}>{f.severity}</Badge> {f.resource}: {f.title}
                            </div>
                            <ul className="plain small">
                                {f.evidence.map((e, i) => (
                                    <li key={i}>Measured: {e}</li>
                                ))}
                            </ul>
                            <p className="small">{f.recommendation}</p>
                            {f.expectedEffect !== "Estimate: none" && <p className="muted small">{f.expectedEffect}</p>}
                            {f.page && (
                                <button type="button" className="btn-link" onClick={() => onNavigate((f.page === "ram" ? "memory" : f.page) as PageId)}>
                                    Open {f.page} →
                                </button>
                            )}
                        </div>
                    ))}
                </Card>
                <Card title="Top consumers during the run">
                    <Consumers title="CPU" rows={run.topCpu.map((p) => [p.name, `${p.avgCpu.toFixed(1)}%`])} />
                    <Consumers title="Memory" rows={run.topMemory.map((p) => [p.name, formatBytes(p.avgMemory)])} />
                    <Consumers title="Disk" rows={run.topDisk.map((p) => [p.name, formatRate(p.avgDiskBps)])} />
                </Card>
            </div>
        </>
    );
}

function Consumers({ title, rows }: { title: string; rows: Array<[string, string]> }) {
    return (
        <>
            <h3 className="small">{title}</h3>
            <table className="table compact">
                <tbody>
                    {rows.map(([name, value]) => (
                        <tr key={name}>
                            <td>{name}</td>
                            <td className="num">{value}</td>
                        </tr>
                    ))}
                </tbody>
            </table>
        </>
    );
}
