import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createSharedPoll } from "./processList";

// A poll whose loads answer with their own number, after `delay` ms each.
function fixture(delays: number[] = []) {
    let calls = 0;
    const poll = createSharedPoll(
        () =>
            new Promise<number>((resolve, reject) => {
                const n = ++calls;
                const delay = delays[n - 1] ?? 0;
                setTimeout(() => (delay < 0 ? reject({ code: "io", message: `load ${n} failed` }) : resolve(n)), Math.abs(delay));
            }),
    );
    return { poll, calls: () => calls };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the shared process list poll", () => {
    it.each<[string, number[], number, number]>([
        // [screens' periods, time passed, loads: one per joining screen plus one per tick]
        ["one screen polls at its period", [3000], 9000, 1 + 3],
        ["two screens share one poll at the shorter period", [3000, 2000], 6000, 2 + 3],
        ["the same period twice is still one poll", [2000, 2000], 6000, 2 + 3],
    ])("%s", async (_, periods, elapsed, loads) => {
        const { poll, calls } = fixture();
        periods.forEach((p) => poll.join(p));
        await vi.advanceTimersByTimeAsync(elapsed);
        expect(calls()).toBe(loads);
    });

    it("follows the remaining screen's period, and stops with the last one", async () => {
        const { poll, calls } = fixture();
        const ram = poll.join(3000);
        const processes = poll.join(2000);
        processes.leave();
        await vi.advanceTimersByTimeAsync(6000);
        expect(calls()).toBe(2 + 2);
        ram.leave();
        await vi.advanceTimersByTimeAsync(30000);
        expect(calls()).toBe(4);
        expect(poll.state()).toEqual({ data: undefined, error: null, loading: false });
    });

    it("a changed period restarts the timer at the new one", async () => {
        const { poll, calls } = fixture();
        const member = poll.join(5000);
        member.setPeriod(2000);
        await vi.advanceTimersByTimeAsync(4000);
        expect(calls()).toBe(1 + 2);
    });

    it("keeps the newest request's answer when an older one comes later", async () => {
        // The first load answers after the second.
        const { poll } = fixture([500, 10]);
        poll.join(2000);
        void poll.reload();
        await vi.advanceTimersByTimeAsync(1000);
        expect(poll.state()).toEqual({ data: 2, error: null, loading: false });
    });

    it("a failed load shows its error until a later one answers", async () => {
        const { poll } = fixture([-5, 5]);
        poll.join(1000);
        await vi.advanceTimersByTimeAsync(10);
        expect(poll.state()).toMatchObject({ data: undefined, error: "load 1 failed", loading: false });
        await vi.advanceTimersByTimeAsync(1000);
        expect(poll.state()).toEqual({ data: 2, error: null, loading: false });
    });

    it("an answer that comes after the last screen left is dropped", async () => {
        const { poll } = fixture([100]);
        const member = poll.join(1000);
        member.leave();
        await vi.advanceTimersByTimeAsync(200);
        expect(poll.state().data).toBeUndefined();
    });
});
