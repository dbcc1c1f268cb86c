import { useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import { canAnimate, prefersReducedMotion } from "../effects/motion";
import { UNAVAILABLE } from "../format/format";
import {
    CHART_HEIGHT,
    CHART_WIDTH,
    chartGeometry,
    latestValue,
    nearestIndex,
    rangeText,
    slideShift,
    type ChartPoint,
} from "./geometry";

export interface ChartLine {
    label: string;
    data: ChartPoint[];
    color: string;
    format?: (value: number) => string;
}

const show = (line: ChartLine, value: number | null) =>
    value === null || !Number.isFinite(value) ? UNAVAILABLE : line.format ? line.format(value) : Math.round(value).toString();

export function LineChart({ lines, yMax, ariaLabel }: { lines: ChartLine[]; yMax?: number; ariaLabel: string }) {
    const gradient = `chart-fill-${useId().replace(/:/g, "")}`;
    const geometry = useMemo(() => chartGeometry(lines.map((l) => l.data), yMax, CHART_HEIGHT), [lines, yMax]);
    const [hover, setHover] = useState<number | null>(null);
    const group = useRef<SVGGElement>(null);
    const previousTMax = useRef(0);

    useLayoutEffect(() => {
        const shift = slideShift(previousTMax.current, geometry);
        const advance = geometry.tMax - previousTMax.current;
        previousTMax.current = geometry.tMax;
        if (shift === null || !group.current || document.hidden || prefersReducedMotion() || !canAnimate()) return;
        group.current.animate([{ transform: `translateX(${shift}px)` }, { transform: "translateX(0)" }], {
            duration: Math.min(advance, 700),
            easing: "cubic-bezier(0.25, 0.8, 0.25, 1)",
        });
    }, [geometry.tMax, geometry.tMin]);

    const first = lines.find((line) => line.data.length > 0);
    const readout = (() => {
        if (hover === null || !geometry.hasData || !first) return null;
        const t = geometry.tMin + hover * (geometry.tMax - geometry.tMin);
        const at = first.data[nearestIndex(first.data, t)].t;
        return {
            time: new Date(at).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" }),
            rows: lines.map((line) => {
                const i = nearestIndex(line.data, t);
                return { line, value: i < 0 ? null : line.data[i].v };
            }),
        };
    })();
    const range = rangeText(geometry, yMax);

    return (
        <div className="chart">
            <div
                className="chart-plot"
                onPointerMove={(event) => {
                    const box = event.currentTarget.getBoundingClientRect();
                    setHover(Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1));
                }}
                onPointerLeave={() => setHover(null)}
            >
                <svg
                    viewBox={`0 0 ${CHART_WIDTH} ${CHART_HEIGHT}`}
                    preserveAspectRatio="none"
                    height={CHART_HEIGHT}
                    role="img"
                    aria-label={ariaLabel}
                >
                    <defs>
                        <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
                            <stop offset="0" stopColor={lines[0]?.color} stopOpacity={0.26} />
                            <stop offset="1" stopColor={lines[0]?.color} stopOpacity={0} />
                        </linearGradient>
                    </defs>
                    {[0.25, 0.5, 0.75].map((f) => (
                        <line key={f} className="chart-grid" x1={0} x2={CHART_WIDTH} y1={CHART_HEIGHT * f} y2={CHART_HEIGHT * f} />
                    ))}
                    <g ref={group}>
                        {geometry.area && <path className="chart-area" d={geometry.area} fill={`url(#${gradient})`} />}
                        {lines.map((line, i) =>
                            geometry.paths[i] ? (
                                <path
                                    key={line.label}
                                    className="chart-line"
                                    d={geometry.paths[i]}
                                    fill="none"
                                    stroke={line.color}
                                    strokeWidth={1.5}
                                    strokeLinejoin="round"
                                    strokeLinecap="round"
                                    vectorEffect="non-scaling-stroke"
                                />
                            ) : null,
                        )}
                    </g>
                </svg>
                {!geometry.hasData && <div className="chart-empty">Waiting for data…</div>}
                {readout && hover !== null && (
                    <>
                        <div className="chart-cursor" style={{ left: `${hover * 100}%` }} />
                        <div className={hover > 0.6 ? "chart-tip left" : "chart-tip"} style={{ left: `${hover * 100}%` }}>
                            <div className="muted">{readout.time}</div>
                            {readout.rows.map(({ line, value }) => (
                                <div key={line.label}>
                                    <i className="chart-dot" style={{ background: line.color }} />
                                    {line.label} <b>{show(line, value)}</b>
                                </div>
                            ))}
                        </div>
                    </>
                )}
            </div>
            <div className="chart-legend">
                {lines.map((line) => (
                    <span key={line.label}>
                        <i className="chart-dot" style={{ background: line.color }} />
                        {line.label}: <b>{show(line, latestValue(line.data))}</b>
                    </span>
                ))}
                {range && <span className="chart-range muted">{range}</span>}
            </div>
        </div>
    );
}
