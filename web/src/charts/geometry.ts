import { isNumber } from "../format/format";

// The drawing of a line chart in fixed units (600 x height), stretched to its card.

export interface ChartPoint {
    t: number;
    v: number | null;
}

export const CHART_WIDTH = 600;
export const CHART_HEIGHT = 140;

export interface ChartGeometry {
    tMin: number;
    tMax: number;
    top: number;
    paths: string[]; // one per line, "" when it draws nothing
    area: string;
    hasData: boolean;
}

const fixed = (n: number) => n.toFixed(1);

export function chartGeometry(lines: ChartPoint[][], yMax?: number, height = CHART_HEIGHT): ChartGeometry {
    let tMax = 0;
    let tMin = Infinity;
    let highest = 0;
    let any = false;
    for (const data of lines) {
        for (const point of data) {
            any = true;
            if (point.t > tMax) tMax = point.t;
            if (point.t < tMin) tMin = point.t;
            if (isNumber(point.v) && point.v > highest) highest = point.v;
        }
    }
    if (!any) tMin = tMax;
    let top = yMax ?? highest;
    if (top <= 0) top = 1;
    if (yMax === undefined) top *= 1.15;
    const span = Math.max(1, tMax - tMin);
    const x = (t: number) => ((t - tMin) / span) * CHART_WIDTH;
    const y = (v: number) => height - 4 - (Math.min(v, top) / top) * (height - 8);

    const runsOf = (data: ChartPoint[]) => {
        const runs: ChartPoint[][] = [];
        let current: ChartPoint[] | null = null;
        for (const point of data) {
            if (!isNumber(point.v)) {
                current = null;
                continue;
            }
            if (!current) runs.push((current = []));
            current.push(point);
        }
        return runs;
    };

    const runs = lines.map(runsOf);
    const paths = runs.map((lineRuns) =>
        lineRuns
            .map((run) => run.map((p, i) => `${i === 0 ? "M" : "L"}${fixed(x(p.t))},${fixed(y(p.v!))}`).join(""))
            .join(""),
    );
    const area = (runs[0] ?? [])
        .filter((run) => run.length >= 2)
        .map((run) => {
            const first = fixed(x(run[0].t));
            const last = fixed(x(run[run.length - 1].t));
            const points = run.map((p) => `L${fixed(x(p.t))},${fixed(y(p.v!))}`).join("");
            return `M${first},${fixed(height)}${points}L${last},${fixed(height)}Z`;
        })
        .join("");
    return { tMin, tMax, top, paths, area, hasData: paths.some((path) => path !== "") };
}

// The index of the point nearest to `t`; the first one wins a tie.
export function nearestIndex(data: ChartPoint[], t: number): number {
    let best = -1;
    let distance = Infinity;
    data.forEach((point, i) => {
        const d = Math.abs(point.t - t);
        if (d < distance) {
            distance = d;
            best = i;
        }
    });
    return best;
}

export function latestValue(data: ChartPoint[]): number | null {
    for (let i = data.length - 1; i >= 0; i--) if (isNumber(data[i].v)) return data[i].v;
    return null;
}

// "last {m} min · scale {s}", or null when the chart spans no time.
export function rangeText(g: ChartGeometry, yMax?: number): string | null {
    if (!g.hasData || g.tMax <= g.tMin) return null;
    const minutes = Math.round((g.tMax - g.tMin) / 60_000) || 1;
    return `last ${minutes} min · scale ${yMax === undefined ? "auto" : `0–${yMax}`}`;
}

// How far the lines move to the left when new data arrives; null when they should jump.
export function slideShift(previousTMax: number, g: ChartGeometry): number | null {
    if (previousTMax <= 0 || g.tMax <= previousTMax) return null;
    const shift = ((g.tMax - previousTMax) / Math.max(1, g.tMax - g.tMin)) * CHART_WIDTH;
    return shift <= CHART_WIDTH / 6 ? shift : null;
}
