import { useState } from "react";
import {
    Badge,
    Card,
    ConfirmDialog,
    EmptyState,
    ErrorNotice,
    Notice,
    PageHeader,
    Spinner,
    Tabs,
    useToast,
    type BadgeTone,
} from "../../components";
import { formatDateTime } from "../../format/format";
import { useAsyncData } from "../../hooks/useAsyncData";
import { api, errorText } from "../../ipc";

const STATUS: Record<string, [string, BadgeTone]> = {
    pending: ["In progress", "neutral"],
    applied: ["Active", "good"],
    reverted: ["Undone", "neutral"],
    rolledBack: ["Rolled back", "neutral"],
    failed: ["Failed", "bad"],
    expired: ["Expired", "neutral"],
};
const OUTCOME: Record<string, BadgeTone> = { success: "good", partial: "warn", failed: "bad", info: "neutral" };
const CATEGORIES = [
    "optimizer",
    "cleanup",
    "startup",
    "tweak",
    "powerPlan",
    "memory",
    "process",
    "gaming",
    "analysis",
    "recovery",
    "update",
    "settings",
    "system",
    "network",
];

export function ActivityHistory() {
    const toast = useToast();
    const [tab, setTab] = useState<"changes" | "log">("changes");
    const [category, setCategory] = useState("");
    const [all, setAll] = useState(false);
    const [restoreOpen, setRestoreOpen] = useState(false);
    const [clearOpen, setClearOpen] = useState(false);
    const [busy, setBusy] = useState(false);
    const journal = useAsyncData(() => api.journal(!all), [all]);
    const log = useAsyncData(() => api.activity(1000, category || null), [category]);
    const entries = journal.data ?? [];
    const active = entries.filter((e) => e.status === "applied").length;
    const reload = () => Promise.all([journal.reload(), log.reload()]);

    const undo = async (id: string) => {
        setBusy(true);
        try {
            const outcome = await api.revert(id);
            toast("success", `Undone: ${outcome.description}`, outcome.message);
            void reload();
        } catch (failure) {
            toast("error", "Undo failed", errorText(failure));
        }
        setBusy(false);
    };
    const restoreAll = async () => {
        setBusy(true);
        try {
            const { reverted, failed } = await api.restoreAll();
            toast(
                failed.length > 0 ? "warning" : "success",
                `${reverted.length} change(s) restored`,
                failed.length > 0 ? `${failed.length} could not be restored.` : undefined,
            );
            void reload();
        } catch (failure) {
            toast("error", "Restore failed", errorText(failure));
        }
        setBusy(false);
        setRestoreOpen(false);
    };
    const clear = async () => {
        try {
            await api.clearActivity();
        } catch (failure) {
            toast("error", "Failed", errorText(failure));
        }
        setClearOpen(false);
        void log.reload();
    };

    return (
        <div className="page">
            <PageHeader
                title="Activity History"
                subtitle="Every change Veltra makes is recorded in a recovery journal before it happens."
                actions={
                    <button
                        type="button"
                        className="btn btn-danger"
                        disabled={active === 0 || busy || journal.error !== null}
                        onClick={() => setRestoreOpen(true)}
                    >
                        Restore all changes ({active})
                    </button>
                }
            />
            <Tabs
                tabs={[
                    { id: "changes", label: "Changes" },
                    { id: "log", label: "Activity log" },
                ]}
                value={tab}
                onChange={setTab}
            />
            {tab === "changes" ? (
                <Card
                    title="Changes made by Veltra"
                    actions={
                        <label className="check">
                            <input type="checkbox" checked={all} onChange={(e) => setAll(e.target.checked)} />
                            <span>Include undone and expired</span>
                        </label>
                    }
                >
                    <ErrorNotice error={journal.error} />
                    {journal.loading && <Spinner />}
                    {entries.length === 0 && !journal.loading && (
                        <EmptyState>No active changes. Your system is in the state Veltra found it.</EmptyState>
                    )}
                    {entries.length > 0 && (
                        <table className="table">
                            <tbody>
                                {entries.map((entry) => {
                                    const [label, tone] = STATUS[entry.status] ?? [entry.status, "neutral"];
                                    return (
                                        <tr key={entry.id}>
                                            <td>
                                                <strong>{entry.description}</strong> {entry.temporary && <Badge>Temporary</Badge>}
                                                <div className="muted small">
                                                    {formatDateTime(entry.createdAt)}
                                                    {entry.message ? ` · ${entry.message}` : ""}
                                                </div>
                                            </td>
                                            <td>
                                                <Badge tone={tone}>{label}</Badge>
                                            </td>
                                            <td style={{ textAlign: "right" }}>
                                                {entry.status === "applied" && (
                                                    <button type="button" className="btn" disabled={busy} onClick={() => undo(entry.id)}>
                                                        Undo
                                                    </button>
                                                )}
                                            </td>
                                        </tr>
                                    );
                                })}
                            </tbody>
                        </table>
                    )}
                    <Notice tone="info">
                        If a setting was changed again outside Veltra after Veltra changed it, undo leaves your newer value in place
                        and tells you.
                    </Notice>
                </Card>
            ) : (
                <Card
                    title="Activity log"
                    actions={
                        <>
                            <select aria-label="Filter by category" value={category} onChange={(e) => setCategory(e.target.value)}>
                                <option value="">All categories</option>
                                {CATEGORIES.map((c) => (
                                    <option key={c} value={c}>
                                        {c}
                                    </option>
                                ))}
                            </select>
                            <button type="button" className="btn btn-ghost" onClick={() => setClearOpen(true)}>
                                Clear log
                            </button>
                        </>
                    }
                >
                    <ErrorNotice error={log.error} />
                    {(log.data ?? []).length === 0 && !log.loading && <EmptyState>No activity recorded.</EmptyState>}
                    {(log.data ?? []).length > 0 && (
                        <table className="table compact">
                            <tbody>
                                {(log.data ?? []).map((entry) => (
                                    <tr key={entry.id}>
                                        <td className="muted small" style={{ whiteSpace: "nowrap" }}>
                                            {formatDateTime(entry.timestamp)}
                                        </td>
                                        <td>
                                            <Badge tone={OUTCOME[entry.outcome] ?? "neutral"}>{entry.outcome}</Badge>
                                        </td>
                                        <td>
                                            <strong>{entry.title}</strong>
                                            {entry.detail && <div className="muted small">{entry.detail}</div>}
                                        </td>
                                        <td className="muted small">{entry.category}</td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                    )}
                </Card>
            )}
            <ConfirmDialog
                open={restoreOpen}
                title="Restore all changes?"
                confirmLabel="Restore all"
                danger
                busy={busy}
                onCancel={() => setRestoreOpen(false)}
                onConfirm={restoreAll}
            >
                <p>Veltra will undo all {active} active change(s), newest first, and end any Gaming Mode session.</p>
                <p className="muted small">Deleted temporary files and an emptied Recycle Bin cannot be restored.</p>
            </ConfirmDialog>
            <ConfirmDialog
                open={clearOpen}
                title="Clear the activity log?"
                confirmLabel="Clear"
                onCancel={() => setClearOpen(false)}
                onConfirm={clear}
            >
                <p>The log is cleared. The recovery journal (and your ability to undo changes) is not affected.</p>
            </ConfirmDialog>
        </div>
    );
}
