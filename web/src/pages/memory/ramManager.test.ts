import { expect, test } from "vitest";
import type { ProcessInfo } from "../processes/processes";
import { processesByMemory } from "./RamManager";

const list = Array.from({ length: 70 }, (_, i) => ({ pid: 100 + i, name: i === 5 ? "Editor" : `app${i}`, memoryBytes: i }) as ProcessInfo);

test.each([
    ["", 60, 169],
    ["  ", 60, 169],
    ["edit", 1, 105],
    ["APP6", 11, 169],
    ["105", 1, 105],
])("filter %j keeps %i processes, the largest first (pid %i)", (filter, count, first) => {
    const shown = processesByMemory(list, filter);
    expect(shown).toHaveLength(count);
    expect(shown[0].pid).toBe(first);
    expect(shown.map((p) => p.memoryBytes)).toEqual([...shown.map((p) => p.memoryBytes)].sort((a, b) => b - a));
});
