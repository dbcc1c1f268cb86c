import { Card, ErrorNotice, Spinner } from "../../components";
import { formatBytes } from "../../format/format";
import { useAsyncData } from "../../hooks/useAsyncData";
import { api } from "../../ipc";
import { partialText } from "./optimization";

export function StorageTab() {
    const report = useAsyncData(() => api.storage(), [], false);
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
