import { useState } from "react";
import {
    Badge,
    Card,
    ConfirmDialog,
    EmptyState,
    ErrorNotice,
    Notice,
    PageHeader,
    RiskBadge,
    Spinner,
    Stat,
    CheckBox,
    Tabs,
    useToast,
} from "../../components";
import { ComparisonView, type RunComparison } from "../../components/ComparisonView";
import { formatBytes, formatDateTime, formatPercent } from "../../format/format";
import type { PageId } from "../../frame/pages";
import { useSettings } from "../../frame/SettingsStore";
import { useAsyncData } from "../../hooks/useAsyncData";
import { api, errorText, type Recommendation } from "../../ipc";
import { CleanupTab } from "./CleanupTab";
import { ItemTable } from "./ItemTable";
import { OptimizationHistoryTab } from "./OptimizationHistoryTab";
import { PowerPlansTab } from "./PowerPlansTab";
import { StartupAppsTab } from "./StartupAppsTab";
import { StorageTab } from "./StorageTab";
import { appliedCount, resultStatus, type OptimizationRecord } from "./optimization";

export type OptimizerTab = "analysis" | "cleanup" | "startup" | "storage" | "power" | "history";

const TABS: Array<{ id: OptimizerTab; label: string }> = [
    { id: "analysis", label: "Analysis" },
    { id: "cleanup", label: "Temporary files" },
    { id: "startup", label: "Startup apps" },
    { id: "storage", label: "Storage" },
    { id: "power", label: "Power plans" },
    { id: "history", label: "History" },
];

const MEASURE_SECS = 15;

export function PcOptimizerScreen({ onNavigate }: { onNavigate: (page: PageId) => void }) {
    const [tab, setTab] = useState<OptimizerTab>("analysis");
    return (
        <div className="page">
            <PageHeader
                title="PC Optimizer"
                subtitle="Every change is backed up first and can be undone. Results depend on your hardware and workload; no specific speed-up or FPS gain is promised."
            />
            <Tabs tabs={TABS} value={tab} onChange={setTab} />
            {tab === "analysis" && <OptimizerAnalysisTab onNavigate={onNavigate} onTab={setTab} />}
            {tab === "cleanup" && <CleanupTab />}
            {tab === "startup" && <StartupAppsTab />}
            {tab === "storage" && <StorageTab />}
            {tab === "power" && <PowerPlansTab />}
            {tab === "history" && <OptimizationHistoryTab />}
        </div>
    );
}

function OptimizerAnalysisTab({ onNavigate, onTab }: { onNavigate: (page: PageId) => void; onTab: (tab: OptimizerTab) => void }) {
    const toast = useToast();
    const { settings } = useSettings();
    const analysis = useAsyncData(() => api.analyze());
    const [selection, setSelection] = useState<string[]>([]);
    const [atomic, setAtomic] = useState(true);
    const [measure, setMeasure] = useState(false);
    const [pending, setPending] = useState<{ ids: string[]; title: string } | null>(null);
    const [progress, setProgress] = useState<string | null>(null);
    const [result, setResult] = useState<OptimizationRecord | null>(null);
    const [comparison, setComparison] = useState<RunComparison | null>(null);

    const a = analysis.error ? undefined : analysis.data;
    const recommendations = a?.recommendations ?? [];
    const oneClick = recommendations.filter((r) => r.tweakId !== null && r.oneClick).map((r) => r.tweakId!);
    const running = progress !== null;
    const titleOf = (id: string) => recommendations.find((r) => r.tweakId === id)?.title ?? id;

    const run = async (ids: string[]) => {
        // The choices as they were when the dialog was confirmed.
        const withRestorePoint = settings?.createRestorePointBeforeOptimization === true;
        const measured = measure;
        const undoOnFailure = atomic;
        setPending(null);
        setResult(null);
        setComparison(null);
        if (withRestorePoint) {
            setProgress("Creating a System Restore point (Windows will ask for permission)…");
            try {
                await api.createRestorePoint("Before Veltra optimization");
            } catch (failure) {
                toast("warning", "Restore point not created", errorText(failure));
            }
        }
        try {
            let before: { id: string } | null = null;
            if (measured) {
                setProgress(`Measuring performance before the changes (${MEASURE_SECS} s)…`);
                before = await api.runAnalysis(MEASURE_SECS, "Before optimization", false);
            }
            setProgress("Applying changes…");
            const record = await api.applyOptimizations(ids, undoOnFailure);
            setResult(record);
            if (before && !record.rolledBack) {
                setProgress(`Measuring performance after the changes (${MEASURE_SECS} s)…`);
                const after = await api.runAnalysis(MEASURE_SECS, "After optimization", false);
                await api.linkOptimizationRuns(record.id, before.id, after.id);
                setComparison(await api.compareRuns(before.id, after.id));
            }
            if (record.rolledBack) toast("warning", "Changes rolled back", "One step failed, so every change in this run was undone.");
            else toast("success", `${appliedCount(record)} change(s) applied`, "You can undo them on the History tab.");
            setSelection([]);
            void analysis.reload();
        } catch (failure) {
            toast("error", "Optimization failed", errorText(failure));
        }
        setProgress(null);
    };

    const review = (r: Recommendation) => {
        if (r.kind === "cleanup" || r.kind === "recycleBin") onTab("cleanup");
        else if (r.kind === "startup") onTab("startup");
        else onNavigate("tweaks");
    };

    return (
        <>
            <div className="toolbar">
                <button type="button" className="btn" disabled={analysis.loading || running} onClick={() => void analysis.reload()}>
                    {analysis.loading ? <Spinner /> : "Re-analyze"}
                </button>
                <span className="muted">{a ? `Analyzed ${formatDateTime(a.analyzedAt)}` : ""}</span>
            </div>
            <ErrorNotice error={analysis.error} />
            {a && (
                <div className="grid grid-4">
                    <Card>
                        <Stat label="Removable temporary files" value={formatBytes(a.tempEligibleBytes)} sub="older than 24 hours" />
                    </Card>
                    <Card>
                        <Stat
                            label="Recycle Bin"
                            value={a.recycleBinBytes === null ? "Unavailable" : formatBytes(a.recycleBinBytes)}
                            sub={a.recycleBinItems === null ? "" : `${a.recycleBinItems} item(s)`}
                        />
                    </Card>
                    <Card>
                        <Stat label="Startup apps enabled" value={a.startupEnabled} sub={a.activePowerPlan ?? "Power plan unknown"} />
                    </Card>
                    <Card>
                        <Stat
                            label="Tweaks applied"
                            value={`${a.tweaksApplied} / ${a.tweaksTotal}`}
                            sub={`Memory ${formatPercent(a.memoryUsagePercent)} · C: free ${formatPercent(a.systemDriveFreePercent)}`}
                        />
                    </Card>
                </div>
            )}
            {a?.onBattery && (
                <Notice>This PC is running on battery. Power-plan changes are excluded from one-click optimization because they reduce battery life.</Notice>
            )}
            <Card
                title="Recommendations"
                actions={
                    <>
                        <CheckBox label="Undo everything if a step fails" checked={atomic} onChange={setAtomic} />
                        <CheckBox label="Measure before/after (adds 30 s)" checked={measure} onChange={setMeasure} />
                        <button
                            type="button"
                            className="btn"
                            disabled={selection.length === 0 || running}
                            onClick={() => setPending({ ids: selection, title: `Apply ${selection.length} selected change(s)?` })}
                        >
                            Apply selected
                        </button>
                        <button
                            type="button"
                            className="btn btn-primary"
                            disabled={oneClick.length === 0 || running}
                            onClick={() => setPending({ ids: oneClick, title: `Apply ${oneClick.length} recommended low-risk change(s)?` })}
                        >
                            One-click optimize
                        </button>
                    </>
                }
            >
                {running && (
                    <Notice>
                        <Spinner /> {progress}
                    </Notice>
                )}
                {analysis.loading && !a && <Spinner />}
                {a && recommendations.length === 0 && <EmptyState>No recommendations: every recommended setting is already in place.</EmptyState>}
                <div className="list">
                    {recommendations.map((r) => (
                        <RecommendationRow
                            key={r.id}
                            recommendation={r}
                            selected={r.tweakId !== null && selection.includes(r.tweakId)}
                            onToggle={() =>
                                setSelection((s) => (s.includes(r.tweakId!) ? s.filter((id) => id !== r.tweakId) : [...s, r.tweakId!]))
                            }
                            onReview={() => review(r)}
                        />
                    ))}
                </div>
            </Card>
            {result && <OptimizationResultCard record={result} />}
            {comparison && (
                <Card title="Before / after (measured)">
                    <ComparisonView comparison={comparison} />
                </Card>
            )}
            <ConfirmDialog
                open={pending !== null}
                title={pending?.title ?? ""}
                confirmLabel="Apply"
                onConfirm={() => pending && void run(pending.ids)}
                onCancel={() => setPending(null)}
            >
                <p>Veltra records the current value of every setting before changing it and verifies each change afterwards.</p>
                <ul className="plain">
                    {pending?.ids.map((id) => <li key={id}>{titleOf(id)}</li>)}
                </ul>
                <p className="muted">Each change can be undone individually from the History tab or Activity History.</p>
            </ConfirmDialog>
        </>
    );
}

function RecommendationRow(props: { recommendation: Recommendation; selected: boolean; onToggle: () => void; onReview: () => void }) {
    const { recommendation: r, selected, onToggle, onReview } = props;
    const [open, setOpen] = useState(false);
    return (
        <div className="row-card">
            <div className="row-main list-row">
                {r.tweakId !== null ? (
                    <input type="checkbox" aria-label={`Select ${r.title}`} checked={selected} onChange={onToggle} />
                ) : (
                    <span className="spacer-check" />
                )}
                <div className="row-text grow">
                    <span className="row-title">
                        {r.title} <RiskBadge risk={r.risk} />
                        {r.oneClick && <Badge>One-click</Badge>}
                        {r.reversible ? <Badge>Reversible</Badge> : <Badge tone="warn">Not reversible</Badge>}
                    </span>
                    <span className="muted">{r.evidence}</span>
                </div>
                <button type="button" className="btn btn-ghost" aria-expanded={open} onClick={() => setOpen(!open)}>
                    {open ? "Hide details" : "Details"}
                </button>
                {r.tweakId === null && (
                    <button type="button" className="btn" onClick={onReview}>
                        Review
                    </button>
                )}
            </div>
            {open && (
                <div className="row-details">
                    <p>{r.explanation}</p>
                    <p>
                        <strong>Benefit:</strong> {r.benefit}
                    </p>
                    <p>
                        <strong>Disadvantages:</strong> {r.drawbacks}
                    </p>
                </div>
            )}
        </div>
    );
}

export function OptimizationResultCard({ record }: { record: OptimizationRecord }) {
    return (
        <Card title={record.rolledBack ? "Result: rolled back" : "Result"}>
            <ItemTable
                items={record.items}
                status={(item) => resultStatus(item, record.rolledBack)}
                last={(item) => <span className="muted">{item.error ?? ""}</span>}
            />
        </Card>
    );
}
