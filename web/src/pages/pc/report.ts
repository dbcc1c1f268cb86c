import { formatBytes, formatFrequency } from "../../format/format";
import type { HardwareSummary, MemorySlot, DriveInfo, PcInventory } from "../../ipc/replies";
export type { HardwareSummary, MemorySlot, DisplayInfo, DriveHealth, DriveInfo, PcInventory } from "../../ipc/replies";

export interface ModuleGroup {
    count: number;
    title: string;
    detail: string;
}

const joined = (parts: Array<string | null | undefined>, by: string) => parts.filter((p) => p).join(by);

export function groupModules(modules: MemorySlot[]): ModuleGroup[] {
    const groups = new Map<string, { first: MemorySlot; count: number }>();
    for (const m of modules) {
        const key = JSON.stringify([m.size, m.kind, m.manufacturer, m.partNumber, m.currentMts]);
        const group = groups.get(key);
        if (group) group.count++;
        else groups.set(key, { first: m, count: 1 });
    }
    return [...groups.values()].map(({ first: m, count }) => ({
        count,
        title: `${count} × ${formatBytes(m.size, 0)}${m.kind ? ` ${m.kind}` : ""}`,
        detail:
            joined(
                [joined([m.manufacturer, m.partNumber], " "), m.currentMts !== null ? `${m.currentMts} MT/s` : null],
                ", ",
            ) || "Unknown maker",
    }));
}

export function formatPowerOnTime(hours: number): string {
    if (hours < 48) return `${hours} hours`;
    const days = Math.round(hours / 24);
    return days < 730 ? `${days} days` : `${(days / 365).toFixed(1)} years`;
}

export const lifeLeft = (drive: DriveInfo): number | null =>
    drive.health ? Math.max(0, 100 - drive.health.percentUsed) : null;

// Plain text without the computer name, the user name or serial numbers.
export function buildPcReport(hw: HardwareSummary, inv: PcInventory): string {
    const rows: Array<[string, string | null]> = [
        ["Windows", joined([hw.os.productName, hw.os.displayVersion, hw.os.build && `(${hw.os.build})`], " ")],
        [
            "Processor",
            `${hw.cpuBrand}, ${hw.physicalCores ?? "?"} cores / ${hw.logicalCores} threads, ${formatFrequency(hw.baseMhz)}`,
        ],
        ["Motherboard", hw.motherboard],
        ["BIOS", joined([inv.firmware.version, inv.firmware.date], ", ")],
        ...groupModules(inv.memory).map((g): [string, string] => ["Memory", `${g.title}, ${g.detail}`]),
        ...hw.gpus.map((g): [string, string] => ["Graphics", g.vramBytes ? `${g.name}, ${formatBytes(g.vramBytes)}` : g.name]),
        ...inv.displays.map((d): [string, string] => ["Display", `${d.name}, ${d.width} × ${d.height}, ${d.hz} Hz`]),
        ...inv.drives.map((d): [string, string] => {
            const life = lifeLeft(d);
            return ["Drive", `${d.model}, ${d.kind}, ${formatBytes(d.size, 0)}${life !== null ? `, ${life}% life left` : ""}`];
        }),
    ];
    return rows
        .filter(([, value]) => value)
        .map(([label, value]) => `${label}: ${value}`)
        .join("\n");
}
