import type { HistorySample } from "../ipc/replies";
export type { HistorySample, ProcessUse, Snapshot } from "../ipc/replies";

export type SampleField = Exclude<keyof HistorySample, "t">;
