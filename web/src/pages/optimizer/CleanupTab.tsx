import { useState } from "react";
import { Card, ConfirmDialog, ErrorNotice, Notice, Spinner, useToast } from "../../components";
import { formatBytes } from "../../format/format";
import { useAsyncData } from "../../hooks/useAsyncData";
import { useAttempt } from "../../hooks/useAttempt";
import { api, type CleanupRunResult } from "../../ipc";
import { cleanupNotice } from "./optimization";

const sum = (values: number[]) => values.reduce((a, b) => a + b, 0);

export function CleanupTab() {
    const toast = useToast();
    const attempt = useAttempt();
    const scan = useAsyncData(() => api.cleanupScan());
    const bin = useAsyncData(() => api.recycleBinInfo());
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
            const done = await api.cleanupRun(selection);
            setResults(done);
            const notice = cleanupNotice(done);
            toast(notice.kind, notice.title, notice.detail);
            setSelection([]);
            void scan.reload();
        });
        setBusy(false);
        setDialog(null);
    };
    const empty = async () => {
        setBusy(true);
        await attempt("Could not empty the Recycle Bin", async () => {
            bin.setData(await api.emptyRecycleBin());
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
                                    {r.error && <td className="warn-text">{r.error}</td>}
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
