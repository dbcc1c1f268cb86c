import { useState, type ReactNode } from "react";
import { Badge, Card, ConfirmDialog, EmptyState, ErrorNotice, Notice, Spinner, useToast } from "../../components";
import { ComparisonView, type RunComparison } from "../../components/ComparisonView";
import { formatBytes, formatDateTime } from "../../format/format";
import { useAsyncData } from "../../hooks/useAsyncData";
import { useAttempt } from "../../hooks/useAttempt";
import { api } from "../../ipc";
import { historyStatus, partialText, type ItemStatus, type OptimizationItem, type OptimizationRecord } from "./optimization";

interface CleanupCategoryScan {
    id: string;
    name: string;
    description: string;
    locations: string[];
    drawbacks: string;
    stats: { eligibleBytes: number; eligibleFiles: number; bytes: number; inaccessible: number };
}

interface CleanupRunResult {
    id: string;
    name: string;
    stats: { freedBytes: number; deletedFiles: number; skippedInUseOrDenied: number; skippedRecent: number };
}

interface RecycleBinInfo {
    items: number;
    bytes: number;
}

const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);

export function CleanupTab() {
    const toast = useToast();
    const attempt = useAttempt();
    const scan = useAsyncData(() => api.cleanupScan() as Promise<CleanupCategoryScan[]>);
    const bin = useAsyncData(() => api.recycleBinInfo() as Promise<RecycleBinInfo>);
    const [selection, setSelection] = useState<string[]>([]);
    const [busy, setBusy] = useState(false);
    const [dialog, setDialog] = useState<"delete" | "empty" | null>(null);
    const [results, setResults] = useState<CleanupRunResult[] | null>(null);

    const categories = scan.error ? [] : (scan.data ?? []);
    const chosen = categories.filter((c) => selection.includes(c.id));
    const chosenBytes = formatBytes(sum(chosen.map((c) => c.stats.eligibleBytes)));
    const info = bin.error ? undefined : bin.data;

    const clean = async () => {
        setBusy(true);
        await attempt("Cleanup failed", async () => {
            const done = (await api.cleanupRun(selection)) as CleanupRunResult[];
            setResults(done);
            toast("success", `Freed ${formatBytes(sum(done.map((r) => r.stats.freedBytes)))}`, "Files in use or created in the last 24 hours were skipped.");
            setSelection([]);
            void scan.reload();
        });
        setBusy(false);
        setDialog(null);
    };
    const empty = async () => {
        setBusy(true);
        await attempt("Could not empty the Recycle Bin", async () => {
            bin.setData((await api.emptyRecycleBin()) as RecycleBinInfo);
            toast("success", "Recycle Bin emptied");
        });
        setBusy(false);
        setDialog(null);
    };

    return (
        <>
            <Card
                title="Temporary files"
                actions={
                    <>
                        <button type="button" className="btn" disabled={scan.loading || busy} onClick={() => void scan.reload()}>
                            {scan.loading ? <Spinner /> : "Rescan"}
                        </button>
                        <button type="button" className="btn btn-primary" disabled={chosen.length === 0 || busy} onClick={() => setDialog("delete")}>
                            Clean selected ({chosenBytes})
                        </button>
                    </>
                }
            >
                <Notice>
                    Only files older than 24 hours are removed, and files that are in use are skipped. Deleted temporary files are not moved
                    to the Recycle Bin, so this step cannot be undone.
                </Notice>
                <ErrorNotice error={scan.error} />
                <table className="table">
                    <thead>
                        <tr>
                            <th />
                            <th>Category</th>
                            <th className="num">Removable</th>
                            <th className="num">Total</th>
                            <th>Notes</th>
                        </tr>
                    </thead>
                    <tbody>
                        {categories.map((c) => (
                            <tr key={c.id}>
                                <td>
                                    <input
                                        type="checkbox"
                                        aria-label={`Select ${c.name}`}
                                        checked={selection.includes(c.id)}
                                        disabled={c.stats.eligibleBytes === 0}
                                        onChange={() => setSelection((s) => (s.includes(c.id) ? s.filter((id) => id !== c.id) : [...s, c.id]))}
                                    />
                                </td>
                                <td>
                                    <strong>{c.name}</strong>
                                    <div className="muted small">{c.description}</div>
                                    <div className="muted small">{c.locations.join("; ")}</div>
                                </td>
                                <td className="num">
                                    {formatBytes(c.stats.eligibleBytes)}
                                    <div className="muted small">{c.stats.eligibleFiles} files</div>
                                </td>
                                <td className="num">{formatBytes(c.stats.bytes)}</td>
                                <td>
                                    {c.drawbacks}
                                    {c.stats.inaccessible > 0 && (
                                        <div className="muted">{c.stats.inaccessible} item(s) not accessible without admin rights</div>
                                    )}
                                </td>
                            </tr>
                        ))}
                    </tbody>
                </table>
                {results && (
                    <table className="table compact">
                        <tbody>
                            {results.map((r) => (
                                <tr key={r.id}>
                                    <td>{r.name}</td>
                                    <td>{formatBytes(r.stats.freedBytes)} freed</td>
                                    <td className="muted">{r.stats.deletedFiles} deleted</td>
                                    <td className="muted">{r.stats.skippedInUseOrDenied} in use / denied</td>
                                    <td className="muted">{r.stats.skippedRecent} recent</td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                )}
            </Card>
            <Card
                title="Recycle Bin"
                actions={
                    <button type="button" className="btn btn-danger" disabled={!info || info.items === 0 || busy} onClick={() => setDialog("empty")}>
                        Empty Recycle Bin
                    </button>
                }
            >
                <ErrorNotice error={bin.error} />
                <p>{info ? `${info.items} item(s), ${formatBytes(info.bytes)}` : bin.loading ? "Checking…" : "Unavailable"}</p>
            </Card>
            <ConfirmDialog
                open={dialog === "delete"}
                title="Delete temporary files?"
                confirmLabel="Delete files"
                danger
                acknowledgement="I understand deleted temporary files cannot be restored."
                busy={busy}
                onConfirm={() => void clean()}
                onCancel={() => setDialog(null)}
            >
                <p>
                    About {chosenBytes} in {chosen.length === 1 ? "1 category" : `${chosen.length} categories`} will be permanently deleted.
                </p>
            </ConfirmDialog>
            <ConfirmDialog
                open={dialog === "empty"}
                title="Permanently empty the Recycle Bin?"
                confirmLabel="Empty Recycle Bin"
                danger
                acknowledgement="I understand the files in the Recycle Bin will be permanently deleted and cannot be restored."
                busy={busy}
                onConfirm={() => void empty()}
                onCancel={() => setDialog(null)}
            >
                <p>{info ? `${info.items} item(s), ${formatBytes(info.bytes)}` : ""} will be permanently deleted for all drives.</p>
            </ConfirmDialog>
        </>
    );
}

interface StartupItem {
    id: string;
    name: string;
    locationLabel: string;
    command: string;
    targetExists?: boolean;
    enabled: boolean;
    disabledInTaskManager: boolean;
    journalId: string | null;
    manageable: boolean;
    requiresAdmin: boolean;
}

export function StartupAppsTab() {
    const toast = useToast();
    const attempt = useAttempt();
    const list = useAsyncData(() => api.startupList() as Promise<StartupItem[]>);
    const [busy, setBusy] = useState(false);
    const [confirming, setConfirming] = useState<StartupItem | null>(null);

    const disable = async (item: StartupItem) => {
        setBusy(true);
        await attempt(`Could not disable ${item.name}`, async () => {
            await api.startupDisable(item.id);
            toast("success", `${item.name} will no longer start with Windows`, "You can restore it here at any time.");
            void list.reload();
        });
        setBusy(false);
        setConfirming(null);
    };
    const restore = async (item: StartupItem) => {
        setBusy(true);
        await attempt(`Could not restore ${item.name}`, async () => {
            const outcome = (await api.revert(item.journalId!)) as { message: string };
            toast("success", `${item.name} restored`, outcome.message);
            void list.reload();
        });
        setBusy(false);
    };

    const items = list.error ? [] : (list.data ?? []);
    return (
        <Card
            title="Startup apps"
            actions={
                <button type="button" className="btn" disabled={list.loading} onClick={() => void list.reload()}>
                    {list.loading ? <Spinner /> : "Refresh"}
                </button>
            }
        >
            <Notice>
                Disabling an entry stops the app from starting automatically; the app itself is not changed or removed. Veltra keeps a
                backup of every entry it disables. Entries for all users need administrator permission. Security software is never listed
                as something you should disable.
            </Notice>
            <ErrorNotice error={list.error} />
            <table className="table">
                <thead>
                    <tr>
                        <th>Name</th>
                        <th>Location</th>
                        <th>Command</th>
                        <th>Status</th>
                        <th />
                    </tr>
                </thead>
                <tbody>
                    {items.map((item) => (
                        <tr key={item.id}>
                            <td>
                                <strong>{item.name}</strong>
                            </td>
                            <td className="small">{item.locationLabel}</td>
                            <td>
                                <div className="small mono ellipsis" title={item.command}>
                                    {item.command}
                                </div>
                                {item.targetExists === false && <div className="warn-text small">Target file not found</div>}
                            </td>
                            <td>
                                {!item.enabled ? (
                                    <Badge tone="warn">Disabled by Veltra</Badge>
                                ) : item.disabledInTaskManager ? (
                                    <Badge>Disabled in Task Manager</Badge>
                                ) : (
                                    <Badge tone="good">Enabled</Badge>
                                )}
                            </td>
                            <td className="right">
                                {!item.enabled && item.journalId ? (
                                    <button type="button" className="btn" disabled={busy} onClick={() => void restore(item)}>
                                        Restore
                                    </button>
                                ) : item.manageable ? (
                                    <button type="button" className="btn" disabled={busy} onClick={() => setConfirming(item)}>
                                        {item.requiresAdmin ? "Disable (admin)" : "Disable"}
                                    </button>
                                ) : (
                                    <span className="muted">Read-only</span>
                                )}
                            </td>
                        </tr>
                    ))}
                </tbody>
            </table>
            {!list.loading && (list.data ?? []).length === 0 && <EmptyState>No startup entries found.</EmptyState>}
            <ConfirmDialog
                open={confirming !== null}
                title={`Disable ${confirming?.name} at startup?`}
                confirmLabel="Disable"
                busy={busy}
                onConfirm={() => confirming && void disable(confirming)}
                onCancel={() => setConfirming(null)}
            >
                <p className="mono small">{confirming?.command}</p>
                <p>
                    The entry is backed up and removed from <strong>{confirming?.locationLabel}</strong>.
                    {confirming?.requiresAdmin && " Windows will ask for administrator permission because this entry applies to all users."}
                </p>
                <p className="muted">
                    Disadvantage: the app will not be running after sign-in (for example, sync or chat apps will not receive updates until you
                    open them).
                </p>
            </ConfirmDialog>
        </Card>
    );
}

interface StorageReport {
    drives: Array<{
        mount: string;
        name: string;
        kind: string;
        removable: boolean;
        available: number;
        total: number;
        usedPercent: number;
        fileSystem: string;
    }>;
    folders: Array<{ name: string; path: string; bytes: number; partial: boolean; partialReason?: string | null; cloudOnlyFiles: number }>;
    largestFiles: Array<{ path: string; bytes: number }>;
    durationMs: number;
}

export function StorageTab() {
    const report = useAsyncData(() => api.storage() as Promise<StorageReport>, [], false);
    const r = report.data;
    return (
        <>
            <Card
                title="Storage analysis"
                actions={
                    <>
                        {report.loading && (
                            // Only the storage walk: a measuring run of the optimizer keeps going.
                            <button type="button" className="btn" onClick={() => void api.cancelOperation("storage").catch(() => {})}>
                                Cancel
                            </button>
                        )}
                        <button type="button" className="btn btn-primary" disabled={report.loading} onClick={() => void report.reload()}>
                            {report.loading ? <Spinner /> : r ? "Analyze again" : "Analyze storage"}
                        </button>
                    </>
                }
            >
                <p className="muted">
                    Measures your user folders and lists the largest files. Nothing is deleted. Cloud-only files (OneDrive placeholders) are
                    counted separately because they do not use local space.
                </p>
                <ErrorNotice error={report.error} />
                {r && (
                    <div className="grid grid-3">
                        {r.drives.map((d) => (
                            <div key={d.mount} className="stat">
                                <div className="stat-label">
                                    {d.mount}
                                    {d.name !== "" && ` (${d.name})`} · {d.kind}
                                    {d.removable && " · removable"}
                                </div>
                                <div className="stat-value">{formatBytes(d.available)} free</div>
                                <div className="stat-sub">
                                    of {formatBytes(d.total)} · {d.usedPercent.toFixed(0)}% used · {d.fileSystem}
                                </div>
                            </div>
                        ))}
                    </div>
                )}
            </Card>
            {r && (
                <div className="grid grid-2">
                    <Card title="Folders">
                        <table className="table compact">
                            <tbody>
                                {r.folders.map((f) => (
                                    <tr key={f.path}>
                                        <td>
                                            <strong>{f.name}</strong>
                                            <div className="muted small mono">{f.path}</div>
                                        </td>
                                        <td className="num">
                                            {formatBytes(f.bytes)}
                                            {f.partial && <div className="warn-text small">{partialText(f.partialReason)}</div>}
                                            {f.cloudOnlyFiles > 0 && <div className="muted small">{f.cloudOnlyFiles} cloud-only</div>}
                                        </td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                    </Card>
                    <Card title="Largest files">
                        <table className="table compact">
                            <tbody>
                                {r.largestFiles.map((f) => (
                                    <tr key={f.path}>
                                        <td className="mono small ellipsis" title={f.path}>
                                            {f.path}
                                        </td>
                                        <td className="num">{formatBytes(f.bytes)}</td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                        <p className="muted">Scan took {(r.durationMs / 1000).toFixed(1)} s.</p>
                    </Card>
                </div>
            )}
        </>
    );
}

interface PowerPlan {
    guid: string;
    name: string;
    active: boolean;
}

export function PowerPlansTab() {
    const toast = useToast();
    const attempt = useAttempt();
    const plans = useAsyncData(() => api.powerPlans() as Promise<PowerPlan[]>);
    const [busy, setBusy] = useState(false);
    const activate = async (plan: PowerPlan) => {
        setBusy(true);
        await attempt("Could not change the power plan", async () => {
            await api.setPowerPlan(plan.guid);
            toast("success", `Power plan set to ${plan.name}`, "Undo from Activity History or switch back here.");
            void plans.reload();
        });
        setBusy(false);
    };
    return (
        <Card title="Power plans">
            <Notice>
                High performance keeps the processor at higher clock speeds, which can help sustained workloads but increases power use, heat
                and fan noise. On laptops, Balanced is usually the better choice on battery.
            </Notice>
            <ErrorNotice error={plans.error} />
            <div className="list">
                {(plans.data ?? []).map((plan) => (
                    <div key={plan.guid} className="row-card">
                        <div className="row-text grow">
                            <span className="row-title">
                                {plan.name} {plan.active && <Badge tone="good">Active</Badge>}
                            </span>
                            <span className="muted small mono">{plan.guid}</span>
                        </div>
                        {!plan.active && (
                            <button type="button" className="btn" disabled={busy} onClick={() => void activate(plan)}>
                                Activate
                            </button>
                        )}
                    </div>
                ))}
            </div>
        </Card>
    );
}

export function OptimizationHistoryTab() {
    const toast = useToast();
    const attempt = useAttempt();
    const records = useAsyncData(() => api.optimizationHistory() as Promise<OptimizationRecord[]>);
    const journal = useAsyncData(() => api.journal(true) as Promise<Array<{ id: string }>>);
    const [comparison, setComparison] = useState<RunComparison | null>(null);
    const active = new Set((journal.data ?? []).map((e) => e.id));

    const undo = (journalId: string) =>
        attempt("Undo failed", async () => {
            const outcome = (await api.revert(journalId)) as { description: string; message: string };
            toast("success", `Undone: ${outcome.description}`, outcome.message);
            void journal.reload();
        });
    const compare = (record: OptimizationRecord) =>
        attempt("Comparison unavailable", async () =>
            setComparison((await api.compareRuns(record.beforeRunId!, record.afterRunId!)) as RunComparison),
        );

    const list = records.error ? [] : (records.data ?? []);
    return (
        <>
            <Card title="Optimization history">
                <ErrorNotice error={records.error} />
                {!records.loading && (records.data ?? []).length === 0 && <EmptyState>No optimizations yet.</EmptyState>}
                <div className="list">
                    {list.map((record) => (
                        <div key={record.id} className="row-card">
                            <div className="row-text grow">
                                <span className="row-title">
                                    {formatDateTime(record.createdAt)} {record.rolledBack && <Badge tone="warn">Rolled back</Badge>}
                                    {record.beforeRunId && record.afterRunId && (
                                        <button type="button" className="btn btn-ghost" onClick={() => void compare(record)}>
                                            Before / after
                                        </button>
                                    )}
                                </span>
                                <ItemTable
                                    items={record.items}
                                    compact
                                    status={(item) => historyStatus(item, active)}
                                    last={(item) =>
                                        item.journalId &&
                                        active.has(item.journalId) && (
                                            <button type="button" className="btn btn-ghost" onClick={() => void undo(item.journalId!)}>
                                                Undo
                                            </button>
                                        )
                                    }
                                />
                            </div>
                        </div>
                    ))}
                </div>
            </Card>
            {comparison && (
                <Card title="Before / after (measured)">
                    <ComparisonView comparison={comparison} />
                </Card>
            )}
        </>
    );
}

// The items of one batch, each with its status badge and a last cell.
export function ItemTable(props: {
    items: OptimizationItem[];
    compact?: boolean;
    status: (item: OptimizationItem) => ItemStatus;
    last: (item: OptimizationItem) => ReactNode;
}) {
    return (
        <table className={props.compact ? "table compact" : "table"}>
            <tbody>
                {props.items.map((item) => {
                    const status = props.status(item);
                    return (
                        <tr key={item.tweakId}>
                            <td>{item.name}</td>
                            <td>
                                <Badge tone={status.tone}>{status.text}</Badge>
                            </td>
                            <td className="right">{props.last(item)}</td>
                        </tr>
                    );
                })}
            </tbody>
        </table>
    );
}
