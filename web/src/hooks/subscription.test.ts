import { describe, expect, it } from "vitest";
import { subscribeThenLoad } from "./subscription";

// An event source and one load whose answer the test hands out when it wants.
function fixture() {
    const handlers = new Set<(payload: string) => void>();
    let ended = 0;
    let answer!: (value: string) => void;
    let failure!: () => void;
    const seen: string[] = [];
    const stop = subscribeThenLoad<string, string>({
        listen: async (handler) => {
            handlers.add(handler);
            return () => {
                handlers.delete(handler);
                ended++;
            };
        },
        load: () =>
            new Promise<string>((resolve, reject) => {
                answer = resolve;
                failure = () => reject(new Error("gone"));
            }),
        event: (payload) => seen.push(`event ${payload}`),
        loaded: (value, afterEvent) => !afterEvent && seen.push(`loaded ${value}`),
        failed: (afterEvent) => !afterEvent && seen.push("failed"),
    });
    const emit = (payload: string) => handlers.forEach((h) => h(payload));
    const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
    return { emit, answer: (v: string) => answer(v), fail: () => failure(), stop, seen, settle, ended: () => ended };
}

type Step = (f: ReturnType<typeof fixture>) => void;
const event =
    (p: string): Step =>
    (f) => f.emit(p);
const answer =
    (v: string): Step =>
    (f) => f.answer(v);
const fail: Step = (f) => f.fail();
const stop: Step = (f) => f.stop();

describe("subscribe, then load", () => {
    it.each<[string, Step[], string[]]>([
        // The event is newer than the answer that was asked for before it.
        ["an event before the answer wins over it", [event("new"), answer("old")], ["event new"]],
        ["an answer before any event is taken, then the events", [answer("first"), event("next")], ["loaded first", "event next"]],
        ["a failed load with no event is reported", [fail], ["failed"]],
        ["a failed load after an event leaves the event's value", [event("new"), fail], ["event new"]],
        ["nothing is taken once stopped", [stop, event("late"), answer("late")], []],
    ])("%s", async (_, steps, expected) => {
        const f = fixture();
        for (const step of steps) {
            step(f);
            await f.settle();
        }
        expect(f.seen).toEqual(expected);
    });

    it("ends the listening once, also when stopped before the registration settled", async () => {
        const f = fixture();
        f.stop();
        await f.settle();
        expect(f.ended()).toBe(1);
        f.emit("after");
        expect(f.seen).toEqual([]);
    });
});
