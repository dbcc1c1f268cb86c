import { useMemo } from "react";
import { Card, Notice, PageHeader } from "../../components";
import { ChartColors } from "../../charts/colors";
import { LineChart, type ChartLine } from "../../charts/LineChart";
import { formatPercent, formatRate } from "../../format/format";
import { toSeries } from "../../metrics/samples";
import { useMetrics } from "../../metrics/MetricsStore";

const percent = (v: number) => formatPercent(v);

// The live charts of the dashboard; its tiles, rings and lists come with the dashboard's own work.
export function Dashboard() {
    const { history } = useMetrics();
    const usage = useMemo<ChartLine[]>(
        () => [
            { label: "CPU", data: toSeries(history, "cpu"), color: ChartColors.cpu, format: percent },
            { label: "Memory", data: toSeries(history, "mem"), color: ChartColors.mem, format: percent },
        ],
        [history],
    );
    const network = useMemo<ChartLine[]>(
        () => [
            { label: "Download", data: toSeries(history, "netRx"), color: ChartColors.rx, format: formatRate },
            { label: "Upload", data: toSeries(history, "netTx"), color: ChartColors.tx, format: formatRate },
        ],
        [history],
    );
    return (
        <div className="page">
            <PageHeader title="Dashboard" subtitle="Live view of this PC" />
            <div className="grid grid-2">
                <Card title="Processor and memory" icon="cpu">
                    <LineChart lines={usage} yMax={100} ariaLabel="Processor and memory use over time" />
                </Card>
                <Card title="Network" icon="network">
                    <LineChart lines={network} ariaLabel="Network traffic over time" />
                </Card>
            </div>
            <Card>
                <Notice tone="info" icon="dashboard">
                    The rest of the Dashboard is coming in this build.
                </Notice>
            </Card>
        </div>
    );
}
