import { describe, expect, it } from "vitest";
import { buildPcReport, formatPowerOnTime, groupModules, type HardwareSummary, type MemorySlot, type PcInventory } from "./report";

const GB = 2 ** 30;
const slot = (over: Partial<MemorySlot> = {}): MemorySlot => ({
    slot: "DIMM 0",
    size: 16 * GB,
    kind: "DDR4",
    manufacturer: "Kingston",
    partNumber: "KF432C16",
    ratedMts: 3200,
    currentMts: 3200,
    ...over,
});

describe("groupModules", () => {
    it.each<[string, MemorySlot[], Array<[string, string]>]>([
        ["none", [], []],
        [
            "a pair and an odd one, in first-seen order",
            [slot(), slot({ size: 8 * GB }), slot()],
            [
                ["2 × 16 GB DDR4", "Kingston KF432C16, 3200 MT/s"],
                ["1 × 8 GB DDR4", "Kingston KF432C16, 3200 MT/s"],
            ],
        ],
        [
            "a different speed is another group",
            [slot({ currentMts: 2400 }), slot()],
            [
                ["1 × 16 GB DDR4", "Kingston KF432C16, 2400 MT/s"],
                ["1 × 16 GB DDR4", "Kingston KF432C16, 3200 MT/s"],
            ],
        ],
        [
            "unknown kind, maker and speed",
            [slot({ kind: null, manufacturer: null, partNumber: null, currentMts: null })],
            [["1 × 16 GB", "Unknown maker"]],
        ],
        ["part number only", [slot({ manufacturer: null, currentMts: null })], [["1 × 16 GB DDR4", "KF432C16"]]],
        ["speed only", [slot({ manufacturer: null, partNumber: null })], [["1 × 16 GB DDR4", "3200 MT/s"]]],
    ])("%s", (_, modules, groups) => {
        expect(groupModules(modules).map((g) => [g.title, g.detail])).toEqual(groups);
    });
});

describe("formatPowerOnTime", () => {
    it.each<[number, string]>([
        [0, "0 hours"],
        [47, "47 hours"],
        [48, "2 days"],
        [17_507, "729 days"],
        [17_519, "2.0 years"],
        [43_800, "5.0 years"],
    ])("%d hours read %s", (hours, text) => expect(formatPowerOnTime(hours)).toBe(text));
});

const hardware: HardwareSummary = {
    cpuBrand: "Ryzen 7 5800X",
    cpuVendor: "AuthenticAMD",
    physicalCores: 8,
    logicalCores: 16,
    baseMhz: 3800,
    motherboard: "B550 Board",
    totalMemory: 32 * GB,
    gpus: [
        { name: "GeForce RTX 3070", vramBytes: 8 * GB },
        { name: "Radeon Graphics", vramBytes: 0 },
    ],
    os: { productName: "Windows 11 Pro", displayVersion: "23H2", build: "22631", edition: "Professional", architecture: "x64", kernelVersion: null },
    hostname: "GAMING-PC",
    hasBattery: false,
    bootTime: null,
};

const inventory: PcInventory = {
    findings: [],
    firmware: { vendor: "Board Maker", version: "F15", date: "2023-05-01" },
    memory: [slot(), slot()],
    memorySlots: 4,
    displays: [{ name: "LG 27GL850", width: 2560, height: 1440, hz: 60, maxHz: 144, primary: true, hdrSupported: null, hdrOn: null }],
    drives: [
        {
            index: 0,
            model: "Samsung 980",
            kind: "NVMe SSD",
            size: 1000 * GB,
            letters: ["C:"],
            health: { warning: false, percentUsed: 104, sparePercent: 100, temperatureC: 40, bytesWritten: 0, powerOnHours: 10 },
        },
        { index: 1, model: "WD Blue", kind: "HDD", size: 2000 * GB, letters: ["D:"], health: null },
    ],
};

describe("buildPcReport", () => {
    it("writes each row once in order, without the computer name", () => {
        expect(buildPcReport(hardware, inventory)).toBe(
            [
                "Windows: Windows 11 Pro 23H2 (22631)",
                "Processor: Ryzen 7 5800X, 8 cores / 16 threads, 3.80 GHz",
                "Motherboard: B550 Board",
                "BIOS: F15, 2023-05-01",
                "Memory: 2 × 16 GB DDR4, Kingston KF432C16, 3200 MT/s",
                "Graphics: GeForce RTX 3070, 8.0 GB",
                "Graphics: Radeon Graphics",
                "Display: LG 27GL850, 2560 × 1440, 60 Hz",
                "Drive: Samsung 980, NVMe SSD, 1000 GB, 0% life left",
                "Drive: WD Blue, HDD, 2 TB",
            ].join("\n"),
        );
        expect(buildPcReport(hardware, inventory)).not.toContain("GAMING-PC");
    });

    it("leaves out what is not known", () => {
        const bare: HardwareSummary = {
            ...hardware,
            physicalCores: null,
            baseMhz: null,
            motherboard: null,
            gpus: [],
            os: { productName: "Windows 10 Home", displayVersion: null, build: null, edition: null, architecture: "x64", kernelVersion: null },
        };
        const empty: PcInventory = { ...inventory, firmware: { vendor: null, version: null, date: null }, memory: [], displays: [], drives: [] };
        expect(buildPcReport(bare, empty)).toBe(
            ["Windows: Windows 10 Home", "Processor: Ryzen 7 5800X, ? cores / 16 threads, Unavailable"].join("\n"),
        );
        expect(buildPcReport(bare, { ...empty, firmware: { vendor: null, version: null, date: "2020-01-01" } })).toContain("BIOS: 2020-01-01");
    });
});
