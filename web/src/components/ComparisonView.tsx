import { formatDateTime } from "../format/format";
import { valueByUnit } from "../format/units";
import { Notice } from "./basics";
import type { RunComparison } from "../ipc/replies";
export type { ComparisonRow, RunComparison } from "../ipc/replies";

export function ComparisonView({ comparison: c }: { comparison: RunComparison }) {
    return (
        <>
            <p className="muted small">
                Before: {c.before.label} ({formatDateTime(c.before.createdAt)}) · After: {c.after.label} (
                {formatDateTime(c.after.createdAt)})
            </p>
            <table className="table compact">
                <thead>
                    <tr>
                        <th>Metric (measured)</th>
                        <th className="num">Before</th>
                        <th className="num">After</th>
                        <th className="num">Change</th>
                    </tr>
                </thead>
                <tbody>
                    {c.rows.map((row) => (
                        <tr key={row.metric}>
                            <td>{row.metric}</td>
                            <td className="num">{valueByUnit(row.before, row.unit)}</td>
                            <td className="num">{valueByUnit(row.after, row.unit)}</td>
                            <td
                                className={
                                    row.improved === true ? "num good-text" : row.improved === false ? "num warn-text" : "num"
                                }
                            >
                                {row.delta === null ? "—" : (row.delta > 0 ? "+" : "") + valueByUnit(row.delta, row.unit)}
                            </td>
                        </tr>
                    ))}
                </tbody>
            </table>
            <Notice tone="info">{c.note}</Notice>
        </>
    );
}
