import { formatPercent } from "../format/format";
import { useMetrics } from "../metrics/MetricsStore";

// The mini window's view; its full layout comes with the mini monitor's own work.
export function MiniMonitorView() {
    const { snapshot } = useMetrics();
    return (
        <div className="mini">
            <div className="mini-row">
                <span>CPU</span>
                <b>{snapshot ? formatPercent(snapshot.cpu?.usagePercent) : "—"}</b>
            </div>
            <div className="mini-row">
                <span>RAM</span>
                <b>{snapshot ? formatPercent(snapshot.memory?.usagePercent) : "—"}</b>
            </div>
            <div className="muted small">The mini monitor is coming in this build.</div>
        </div>
    );
}
