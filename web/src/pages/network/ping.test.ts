import { describe, expect, it } from "vitest";
import {
    connectionAdvice,
    currentAdapter,
    dnsSettingLabel,
    fastestResult,
    formatMs,
    internetTargetLabel,
    pingRating,
    type NetworkAdapter,
    type PingStats,
} from "./ping";

const stats = (over: Partial<PingStats>): PingStats => ({
    target: "192.168.1.1",
    sent: 20,
    received: 20,
    lossPercent: 0,
    averageMs: 20,
    minMs: 10,
    maxMs: 30,
    jitterMs: 2,
    ...over,
});

describe("pingRating", () => {
    it.each<[Partial<PingStats>, string, string]>([
        [{}, "Good", "good"],
        [{ averageMs: 60 }, "Good", "good"],
        [{ averageMs: 61 }, "Fair", "warn"],
        [{ lossPercent: 0.5 }, "Fair", "warn"],
        [{ jitterMs: 10 }, "Good", "good"],
        [{ jitterMs: 10.5 }, "Fair", "warn"],
        [{ jitterMs: 30 }, "Fair", "warn"],
        [{ jitterMs: 31 }, "Poor", "bad"],
        [{ lossPercent: 5 }, "Poor", "bad"],
        [{ averageMs: 150 }, "Fair", "warn"],
        [{ averageMs: 151 }, "Poor", "bad"],
        [{ jitterMs: null }, "Good", "good"],
        [{ averageMs: null, lossPercent: 100 }, "No reply", "bad"],
    ])("%j is %s", (over, text, tone) => {
        expect(pingRating(stats(over))).toEqual({ text, tone });
    });
});

describe("connectionAdvice", () => {
    const beyond = "Your home network is fine; the delay comes from beyond your router.";
    const local =
        "The connection to your router is already slow or unstable. A cable or a spot closer to the router can help.";
    it.each<[string, PingStats | null, PingStats, string | null]>([
        ["both good", stats({}), stats({}), null],
        ["router good, internet fair", stats({}), stats({ averageMs: 80 }), beyond],
        ["router good, internet poor", stats({}), stats({ lossPercent: 10 }), beyond],
        ["router fair", stats({ jitterMs: 15 }), stats({}), local],
        ["router poor, internet poor", stats({ averageMs: 200 }), stats({ averageMs: 200 }), local],
        ["no router", null, stats({ averageMs: 200 }), null],
        ["router silent", stats({ averageMs: null }), stats({ averageMs: 200 }), null],
        ["internet silent", stats({ averageMs: 200 }), stats({ averageMs: null }), null],
    ])("%s", (_, router, internet, advice) => {
        expect(connectionAdvice({ router, internet })).toBe(advice);
    });
});

describe("internetTargetLabel", () => {
    it.each([
        ["1.1.1.1", "1.1.1.1 (Cloudflare)"],
        ["203.0.113.2", "203.0.113.2"],
        ["1.1.1.2", "1.1.1.2"],
    ])("%s is shown as %s", (target, label) => expect(internetTargetLabel(target)).toBe(label));
});

describe("formatMs", () => {
    it.each<[number | null, string]>([
        [null, "No reply"],
        [4.26, "4.3 ms"],
        [9.94, "9.9 ms"],
        [10, "10 ms"],
        [37.6, "38 ms"],
        [0, "0.0 ms"],
    ])("%s", (ms, text) => expect(formatMs(ms)).toBe(text));
});

const adapter = (id: string, over: Partial<NetworkAdapter> = {}): NetworkAdapter => ({
    id,
    name: id,
    description: "",
    connected: true,
    hasGateway: true,
    gateway: "192.168.1.1",
    dnsServers: [],
    staticIpv4: [],
    staticIpv6: [],
    provider: "automatic",
    hasBackup: false,
    ...over,
});

describe("adapters and results", () => {
    const list = [adapter("a", { connected: false }), adapter("b", { hasGateway: false }), adapter("c")];
    it.each<[NetworkAdapter[], string | null, string | null]>([
        [list, null, "c"],
        [list, "a", "a"],
        [list, "gone", "c"],
        [[adapter("x", { connected: false })], null, "x"],
        [[], null, null],
    ])("current adapter of %#", (adapters, chosen, id) => {
        expect(currentAdapter(adapters, chosen)?.id ?? null).toBe(id);
    });

    it("the fastest is the first answered catalogue result", () => {
        expect(
            fastestResult([
                { provider: "automatic", medianMs: 1, answered: 5, server: "", sent: 5 },
                { provider: "quad9", medianMs: null, answered: 0, server: "", sent: 5 },
                { provider: "google", medianMs: 9, answered: 5, server: "", sent: 5 },
                { provider: "cloudflare", medianMs: 8, answered: 5, server: "", sent: 5 },
            ])?.provider,
        ).toBe("google");
        expect(fastestResult([{ provider: "automatic", medianMs: 1, answered: 5, server: "", sent: 5 }])).toBeNull();
        expect(fastestResult(null)).toBeNull();
    });

    it("names the adapter's DNS setting", () => {
        const providers = [{ id: "quad9", name: "Quad9", summary: "", ipv4: [], ipv6: [], blocksMalware: true, blocksAds: false, dnssec: true }];
        expect(dnsSettingLabel(adapter("a"), providers)).toBe("Automatic (from your router)");
        expect(dnsSettingLabel(adapter("a", { provider: "quad9" }), providers)).toBe("Quad9");
        expect(dnsSettingLabel(adapter("a", { provider: null }), providers)).toBe("Custom servers");
    });
});
