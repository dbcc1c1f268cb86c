import { describe, expect, it } from "vitest";
import { formatTimeLeft, portNumber, reservedPortServices, shareableAddress, type OpenPort } from "./ports";

const open = (over: Partial<OpenPort> = {}): OpenPort => ({
    id: "1",
    port: 25565,
    externalPort: 25565,
    protocol: "tcp",
    localIp: "192.168.1.20",
    externalIp: "203.0.113.7",
    expiresAt: "2030-01-01T01:00:00Z",
    method: "UPnP",
    router: "192.168.1.1",
    openedAt: "2029-12-31T23:00:00Z",
    routerLease: true,
    ...over,
});

describe("ports", () => {
    it.each<[string, number | null]>([
        ["", null],
        ["0", null],
        ["1", 1],
        ["080", 80],
        ["65535", 65535],
        ["65536", null],
        ["99999", null],
        ["123456", null],
        ["8a", null],
        [" 80", null],
    ])("port text %j", (text, port) => expect(portNumber(text)).toBe(port));

    it("reserves the ten ports the back end refuses", () => {
        expect(Object.keys(reservedPortServices).map(Number)).toEqual([135, 137, 138, 139, 445, 1900, 3389, 5357, 5985, 5986]);
        expect(reservedPortServices[3389]).toBe("Remote Desktop");
    });

    it.each<[Partial<OpenPort>, string]>([
        [{}, "203.0.113.7:25565"],
        [{ externalIp: null }, "your-public-ip:25565"],
        [{ externalPort: 0, port: 7777 }, "203.0.113.7:7777"],
        [{ externalPort: 30000 }, "203.0.113.7:30000"],
    ])("address of %j", (over, text) => expect(shareableAddress(open(over))).toBe(text));

    const end = Date.parse("2030-01-01T01:00:00Z");
    it.each<[number, string]>([
        [3725, "1h 02m"],
        [3600, "1h 00m"],
        [3599, "59:59"],
        [900.6, "15:00"],
        [65, "1:05"],
        [59.9, "0:59"],
        [0.4, "0:00"],
        [-30, "0:00"],
    ])("%d s left", (secs, text) => expect(formatTimeLeft(open(), end - secs * 1000)).toBe(text));

    it("a clock read before the forward was opened shows no more than its duration", () => {
        const opened = open({ openedAt: "2030-01-01T00:45:00Z" });
        expect(formatTimeLeft(opened, end - 901.5 * 1000)).toBe("15:00");
    });

    it("an unreadable expiry reads as no time left", () => {
        expect(formatTimeLeft(open({ expiresAt: "soon" }), end)).toBe("0:00");
    });
});
