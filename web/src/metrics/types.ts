// The monitor's records as the page reads them; every value may be missing.

type Num = number | null;

export interface Snapshot {
    timestamp: number;
    cpu?: { usagePercent?: Num; perCore?: number[]; currentMhz?: Num; temperatureC?: Num } | null;
    memory?: {
        total?: Num;
        used?: Num;
        available?: Num;
        usagePercent?: Num;
        commitUsed?: Num;
        commitLimit?: Num;
    } | null;
    gpus?: Array<{ name?: string; usagePercent?: Num; temperatureC?: Num; vramUsed?: Num; vramTotal?: Num }> | null;
    disks?: Array<{ mount?: string; total?: Num; available?: Num }> | null;
    diskIo?: { readBps?: Num; writeBps?: Num; busyPercent?: Num } | null;
    network?: { rxBps?: Num; txBps?: Num } | null;
    pageReadsPerSec?: Num;
    uptimeSecs?: Num;
    processCount?: Num;
    topCpu?: ProcessUse[] | null;
    topMemory?: ProcessUse[] | null;
}

export interface ProcessUse {
    pid: number;
    name: string;
    cpuPercent: number;
    memoryBytes: number;
}

export interface HistorySample {
    t: number;
    cpu: Num;
    cpuMaxCore: Num;
    mem: Num;
    commit: Num;
    gpu: Num;
    diskBusy: Num;
    diskRead: Num;
    diskWrite: Num;
    netRx: Num;
    netTx: Num;
    pageReads: Num;
    cpuTemp: Num;
    gpuTemp: Num;
}

export type SampleField = Exclude<keyof HistorySample, "t">;
