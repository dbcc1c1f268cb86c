import { formatBytes, formatDateTime, formatRate, formatTemperature, UNAVAILABLE } from "../format/format";
import { Notice } from "./basics";

export interface ComparisonRow {
    metric: string;
    unit: string;
    before: number | null;
    after: number | null;
    delta: number | null;
    improved: boolean | null;
}

export interface RunComparison {
    before: { label: string; createdAt: string };
    after: { label: string; createdAt: string };
    rows: ComparisonRow[];
    note: string;
}

export function valueByUnit(value: number | null | undefined, unit: string): string {
    if (typeof value !== "number" || !Number.isFinite(value)) return UNAVAILABLE;
    if (unit === "%") return `${value.toFixed(1)}%`;
    // The byte formatters take no sign; a change may be negative.
    const sign = value < 0 ? "-" : "";
    if (unit === "B/s") return sign + formatRate(Math.abs(value));
    if (unit === "B") return sign + formatBytes(Math.abs(value));
    if (unit === "°C") return formatTemperature(value);
    return `${value.toFixed(1)} ${unit}`;
}

const run = (r: { label: string; createdAt: string }) => `${r.label} (${formatDateTime(r.createdAt)})`;

export function ComparisonView({ comparison: c }: { comparison: RunComparison }) {
    return (
        <>
            <p className="muted small">
                Before: {run(c.before)} · After: {run(c.after)}
            </p>
            <table className="table">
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
                            <td className={`num ${row.improved === true ? "good-text" : row.improved === false ? "warn-text" : ""}`}>
                                {row.delta === null ? "—" : `${row.delta > 0 ? "+" : ""}${valueByUnit(row.delta, row.unit)}`}
                            </td>
                        </tr>
                    ))}
                </tbody>
            </table>
            <Notice>{c.note}</Notice>
        </>
    );
}
