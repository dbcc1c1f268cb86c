import { formatBytes, formatRate, formatTemperature, UNAVAILABLE } from "./format";

// A measured value in the unit its record names. Byte figures keep their sign, so a change
// that went down reads as such instead of as "Unavailable".
export function valueByUnit(value: number | null | undefined, unit: string): string {
    if (typeof value !== "number" || !Number.isFinite(value)) return UNAVAILABLE;
    const sign = value < 0 ? "-" : "";
    switch (unit) {
        case "%":
            return `${value.toFixed(1)}%`;
        case "B/s":
            return sign + formatRate(Math.abs(value));
        case "B":
            return sign + formatBytes(Math.abs(value));
        case "°C":
            return formatTemperature(value);
        default:
            return `${value.toFixed(1)} ${unit}`;
    }
}
