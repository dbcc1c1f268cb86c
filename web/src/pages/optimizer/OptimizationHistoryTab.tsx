import { useState } from "react";
import { Badge, Card, EmptyState, ErrorNotice, useToast } from "../../components";
import { ComparisonView, type RunComparison } from "../../components/ComparisonView";
import { formatDateTime } from "../../format/format";
import { useAsyncData } from "../../hooks/useAsyncData";
import { useAttempt } from "../../hooks/useAttempt";
import { api } from "../../ipc";
import { historyStatus, type OptimizationRecord } from "./optimization";
import { ItemTable } from "./ItemTable";

export function OptimizationHistoryTab() {
    const toast = useToast();
    const attempt = useAttempt();
    const records = useAsyncData(() => api.optimizationHistory());
    const journal = useAsyncData(() => api.journal(true));
    const [comparison, setComparison] = useState<RunComparison | null>(null);
    const active = new Set((journal.data ?? []).map((e) => e.id));

    const undo = (journalId: string) =>
        attempt("Undo failed", async () => {
            const outcome = await api.revert(journalId);
            toast("success", `Undone: ${outcome.description}`, outcome.message);
            void journal.reload();
        });
    const compare = (record: OptimizationRecord) =>
        attempt("Comparison unavailable", async () =>
            setComparison(await api.compareRuns(record.beforeRunId!, record.afterRunId!)),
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
