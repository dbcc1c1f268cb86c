import { useState } from "react";
import { Badge, Card, ConfirmDialog, EmptyState, ErrorNotice, Notice, Spinner, useToast } from "../../components";
import { useAsyncData } from "../../hooks/useAsyncData";
import { useAttempt } from "../../hooks/useAttempt";
import { api, type StartupItem } from "../../ipc";

export function StartupAppsTab() {
    const toast = useToast();
    const attempt = useAttempt();
    const list = useAsyncData(() => api.startupList());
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
            const outcome = await api.revert(item.journalId!);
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
