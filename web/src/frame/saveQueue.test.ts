import { describe, expect, it } from "vitest";
import { createSaveQueue } from "./saveQueue";

interface Rec {
    theme: string;
    threshold: number;
}

// A back end that stores what it accepts and refuses a threshold above 99.
function backEnd(initial: Rec) {
    const stored = { ...initial };
    const sent: Rec[] = [];
    const save = async (record: Rec) => {
        sent.push(record);
        await Promise.resolve();
        if (record.threshold > 99) throw { code: "invalid_input", message: "threshold out of range" };
        Object.assign(stored, record);
        return { ...stored };
    };
    return { stored, sent, save };
}

describe("settings save queue", () => {
    const initial: Rec = { theme: "dark", threshold: 85 };

    it("saves changes in order, each on top of the last confirmed record", async () => {
        const server = backEnd(initial);
        const settled: Array<[Rec, unknown]> = [];
        const queue = createSaveQueue(server.save, initial, (view, failure) => settled.push([view, failure]));
        expect(queue.change({ theme: "light" })).toEqual({ theme: "light", threshold: 85 });
        expect(queue.change({ theme: "dark" })).toEqual({ theme: "dark", threshold: 85 });
        await queue.settled();
        expect(server.sent.map((r) => r.theme)).toEqual(["light", "dark"]);
        expect(server.stored.theme).toBe("dark");
        expect(settled.at(-1)).toEqual([{ theme: "dark", threshold: 85 }, null]);
    });

    it("never sends a refused value again, and ends showing what the back end holds", async () => {
        const server = backEnd(initial);
        const settled: Array<[Rec, unknown]> = [];
        const queue = createSaveQueue(server.save, initial, (view, failure) => settled.push([view, failure]));
        queue.change({ threshold: 120 });
        // Made before the refusal came back: it must not carry 120 along.
        queue.change({ theme: "light" });
        await queue.settled();
        expect(server.sent).toEqual([
            { theme: "dark", threshold: 120 },
            { theme: "light", threshold: 85 },
        ]);
        // After the refusal the view keeps the waiting change but drops the refused one.
        expect(settled[0]).toEqual([{ theme: "light", threshold: 85 }, { code: "invalid_input", message: "threshold out of range" }]);
        expect(settled[1]).toEqual([{ ...server.stored }, null]);
        expect(queue.view()).toEqual({ theme: "light", threshold: 85 });
    });
});
