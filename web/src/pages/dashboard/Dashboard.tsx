import { useEffect, useMemo, useState } from "react";
import { Card, Notice, PageHeader, RingGauge, Stat } from "../../components";
import { ChartColors } from "../../charts/colors";
import { LineChart, type ChartLine } from "../../charts/LineChart";
import type { PageId } from "../../frame/pages";
import {
    UNAVAILABLE,
    formatBytes,
    formatDuration,
    formatFrequency,
    formatPercent,
    formatRate,
    formatTemperature,
    isNumber,
} from "../../format/format";
import { api, type RecoveryReport } from "../../ipc";
import { useMetrics } from "../../metrics/MetricsStore";
import { toSeries } from "../../metrics/samples";
import type { HistorySample, ProcessUse, SampleField, Snapshot } from "../../metrics/types";
import { QuickTiles } from "./QuickTiles";

export function recoveryLines(report: RecoveryReport | null | undefined): string[] {
    if (!report) return [];
    return [
        ...(report.gamingSessionRecovered ? [report.gamingSessionRecovered] : []),
        ...(report.interruptedChangesRolledBack ?? []).map((t) => `Interrupted change rolled back: ${t}`),
        ...(report.temporaryChangesRestored ?? []).map((t) => `Temporary change restored: ${t}`),
        ...(report.warnings ?? []),
    ];
}

export function systemDrive(snapshot: Snapshot | null) {
    const disks = snapshot?.disks ?? [];
    return disks.find((d) => (d.mount ?? "").toUpperCase().startsWith("C:")) ?? disks[0];
}

const DASH = "—";

type LineSpec = [label: string, field: SampleField, color: keyof typeof ChartColors, format: (v: number) => string];

const CHARTS: Array<{ title: string; name: string; top?: number; lines: LineSpec[] }> = [
    {
        title: "CPU & memory",
        name: "CPU and memory usage over time",
        top: 100,
        lines: [
            ["CPU", "cpu", "cpu", formatPercent],
            ["Memory", "mem", "mem", formatPercent],
        ],
    },
    {
        title: "GPU",
        name: "GPU usage over time",
        top: 100,
        lines: [
            ["GPU", "gpu", "gpu", formatPercent],
            ["GPU temp", "gpuTemp", "write", formatTemperature],
        ],
    },
    {
        title: "Disk activity",
        name: "Disk read and write rates over time",
        lines: [
            ["Read", "diskRead", "read", formatRate],
            ["Write", "diskWrite", "write", formatRate],
        ],
    },
    {
        title: "Network",
        name: "Network throughput over time",
        lines: [
            ["Download", "netRx", "rx", formatRate],
            ["Upload", "netTx", "tx", formatRate],
        ],
    },
];

function Charts({ history }: { history: HistorySample[] }) {
    const charts = useMemo(
        () =>
            CHARTS.map((chart) => ({
                ...chart,
                series: chart.lines.map<ChartLine>(([label, field, color, format]) => ({
                    label,
                    data: toSeries(history, field),
                    color: ChartColors[color],
                    format,
                })),
            })),
        [history],
    );
    return (
        <div className="grid grid-2">
            {charts.map((chart) => (
                <Card key={chart.title} title={chart.title}>
                    <LineChart lines={chart.series} yMax={chart.top} ariaLabel={chart.name} />
                </Card>
            ))}
        </div>
    );
}

function TopTable({ rows, byMemory }: { rows: ProcessUse[]; byMemory: boolean }) {
    return (
        <table className="table compact">
            <tbody>
                {rows.map((p) => {
                    const cpu = formatPercent(p.cpuPercent, 1);
                    const memory = formatBytes(p.memoryBytes);
                    return (
                        <tr key={p.pid}>
                            <td className="ellipsis">{p.name}</td>
                            <td>{byMemory ? memory : cpu}</td>
                            <td className="muted">{byMemory ? cpu : memory}</td>
                        </tr>
                    );
                })}
            </tbody>
        </table>
    );
}

function SystemCard({ snapshot, onNavigate }: { snapshot: Snapshot | null; onNavigate: (page: PageId) => void }) {
    const cores = snapshot?.cpu?.perCore ?? [];
    const gpu = snapshot?.gpus?.[0];
    const memory = snapshot?.memory;
    const vram = !isNumber(gpu?.vramUsed)
        ? UNAVAILABLE
        : formatBytes(gpu.vramUsed) + (isNumber(gpu.vramTotal) && gpu.vramTotal !== 0 ? ` / ${formatBytes(gpu.vramTotal)}` : "");
    const commit =
        isNumber(memory?.commitUsed) && isNumber(memory?.commitLimit)
            ? `${formatBytes(memory.commitUsed)} / ${formatBytes(memory.commitLimit)}`
            : UNAVAILABLE;
    return (
        <Card title="System">
            {cores.length > 0 ? (
                <div className="cores">
                    {cores.map((v, i) => (
                        <div key={i} className="core" title={`Logical processor ${i}: ${v.toFixed(0)}%`}>
                            <div className="core-bar" style={{ height: `${Math.max(2, Math.min(v, 100))}%` }} />
                        </div>
                    ))}
                </div>
            ) : (
                <span className="muted">Measuring…</span>
            )}
            <div className="kv small">
                <span>CPU temperature</span>
                <span>{snapshot ? formatTemperature(snapshot.cpu?.temperatureC) : DASH}</span>
                <span>Video memory</span>
                <span>{vram}</span>
                <span>Uptime</span>
                <span>{snapshot ? formatDuration(snapshot.uptimeSecs) : DASH}</span>
                <span>Processes</span>
                <span>{snapshot ? (snapshot.processCount ?? UNAVAILABLE) : DASH}</span>
                <span>Commit charge</span>
                <span>{commit}</span>
            </div>
            <div>
                <button type="button" className="btn btn-link" onClick={() => onNavigate("pc")}>
                    My PC →
                </button>
            </div>
        </Card>
    );
}

export function Dashboard({ onNavigate }: { onNavigate: (page: PageId) => void }) {
    const { snapshot, history } = useMetrics();
    const [report, setReport] = useState<RecoveryReport | null>(null);
    useEffect(() => {
        let live = true;
        api.recoveryReport().then(
            (r) => live && setReport(r),
            () => {},
        );
        return () => {
            live = false;
        };
    }, []);
    const lines = recoveryLines(report);
    const cpu = snapshot?.cpu;
    const memory = snapshot?.memory;
    const gpu = snapshot?.gpus?.[0];
    const drive = systemDrive(snapshot);
    const used =
        drive && isNumber(drive.total) && drive.total > 0 && isNumber(drive.available)
            ? ((drive.total - drive.available) * 100) / drive.total
            : null;
    const measuring = (text: string) => (snapshot ? text : "Measuring…");
    const value = (v: number | null | undefined) => (snapshot ? formatPercent(v) : DASH);
    const stats = [
        ["CPU", value(cpu?.usagePercent), measuring(formatFrequency(cpu?.currentMhz)), cpu?.usagePercent, "CPU usage", "cpu"],
        [
            "Memory",
            value(memory?.usagePercent),
            measuring(`${formatBytes(memory?.used)} of ${formatBytes(memory?.total)}`),
            memory?.usagePercent,
            "Memory usage",
            "memory",
        ],
        [
            "GPU",
            !snapshot ? DASH : gpu ? formatPercent(gpu.usagePercent) : UNAVAILABLE,
            gpu ? formatTemperature(gpu.temperatureC) : "No GPU counters",
            gpu?.usagePercent,
            "GPU usage",
            "gpu",
        ],
        [
            "System drive",
            drive ? formatBytes(drive.available) : DASH,
            drive ? `free of ${formatBytes(drive.total)}` : "Measuring…",
            used,
            "System drive usage",
            "drive",
        ],
    ] as const;

    return (
        <div className="page">
            <PageHeader
                title="Dashboard"
                subtitle="What your PC is doing right now."
                actions={
                    <>
                        <button type="button" className="btn" onClick={() => onNavigate("analysis")}>
                            Analyze performance
                        </button>
                        <button type="button" className="btn btn-primary" onClick={() => onNavigate("optimizer")}>
                            Open PC Optimizer
                        </button>
                    </>
                }
            />
            {lines.length > 0 && (
                <Notice tone={report?.warnings?.length ? "warn" : "good"} icon="shield">
                    <strong>Veltra recovered after an unexpected shutdown.</strong>
                    <ul>
                        {lines.map((line, i) => (
                            <li key={i}>{line}</li>
                        ))}
                    </ul>
                </Notice>
            )}
            <div className="grid grid-4">
                {stats.map(([label, shown, sub, ring, name, icon]) => (
                    <Card key={label} className="stat-card">
                        <Stat label={label} value={shown} sub={sub} />
                        <RingGauge value={ring} label={name} icon={icon} />
                    </Card>
                ))}
            </div>
            <QuickTiles onNavigate={onNavigate} />
            <Charts history={history} />
            <div className="grid grid-3">
                <SystemCard snapshot={snapshot} onNavigate={onNavigate} />
                <Card title="Top processes (CPU)">
                    <TopTable rows={snapshot?.topCpu ?? []} byMemory={false} />
                    <div>
                        <button type="button" className="btn btn-link" onClick={() => onNavigate("processes")}>
                            All processes →
                        </button>
                    </div>
                </Card>
                <Card title="Top processes (memory)">
                    <TopTable rows={snapshot?.topMemory ?? []} byMemory />
                    <div>
                        <button type="button" className="btn btn-link" onClick={() => onNavigate("memory")}>
                            RAM Manager →
                        </button>
                    </div>
                </Card>
            </div>
        </div>
    );
}
