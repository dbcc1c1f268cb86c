import { Icon } from "../components/icons";
import { clampPercent, formatPercent, formatRate, formatTemperature, isNumber, percentLevel } from "../format/format";
import { api } from "../ipc";
import { dragRegionDown } from "../ipc/window";
import { useMetrics } from "../metrics/MetricsStore";

type Num = number | null | undefined;

export function MiniRow({ label, value, extra }: { label: string; value: Num; extra?: string }) {
    const level = percentLevel(value);
    return (
        <div className="mini-row">
            <span>{label}</span>
            <span className={level === "ok" ? "" : level}>
                <i style={{ transform: `scaleX(${clampPercent(value) / 100})` }} />
            </span>
            <b>{isNumber(value) ? formatPercent(value) : "—"}</b>
            <small>{extra ?? ""}</small>
        </div>
    );
}

const temperature = (v: Num) => (isNumber(v) ? formatTemperature(v) : undefined);

export function MiniMonitorView() {
    const { snapshot } = useMetrics();
    const gpu = snapshot?.gpus?.[0];
    return (
        <div
            className="mini"
            onMouseDown={(event) => {
                // The second press of a double click brings the main window forward instead of dragging.
                if (event.button === 0 && event.detail === 2) api.showVeltra().catch(() => {});
                else if (event.detail < 2) dragRegionDown(event);
            }}
        >
            <button
                type="button"
                className="icon-btn mini-close"
                aria-label="Close mini monitor"
                title="Close mini monitor"
                onClick={() => api.miniMonitorSet(false).catch(() => {})}
            >
                <Icon name="x" size={12} />
            </button>
            <MiniRow label="CPU" value={snapshot?.cpu?.usagePercent} extra={temperature(snapshot?.cpu?.temperatureC)} />
            <MiniRow label="GPU" value={gpu?.usagePercent} extra={temperature(gpu?.temperatureC)} />
            <MiniRow label="RAM" value={snapshot?.memory?.usagePercent} />
            <div className="mini-net">
                <span>
                    <Icon name="down" size={12} /> {formatRate(snapshot?.network?.rxBps)}
                </span>
                <span>
                    <Icon name="up" size={12} /> {formatRate(snapshot?.network?.txBps)}
                </span>
            </div>
        </div>
    );
}
