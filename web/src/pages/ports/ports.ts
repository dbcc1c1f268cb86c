import type { OpenPort } from "../../ipc/replies";
export type { RouterStatus, OpenPort } from "../../ipc/replies";

export const durationChoices: Array<[number, string]> = [
    [15, "15 minutes"],
    [30, "30 minutes"],
    [60, "1 hour"],
    [120, "2 hours"],
    [240, "4 hours"],
    [480, "8 hours"],
    [1440, "24 hours"],
];

export const protocolChoices: Array<[OpenPort["protocol"], string]> = [
    ["tcp", "TCP"],
    ["udp", "UDP"],
    ["both", "TCP + UDP"],
];

// The ports the back end refuses too, with the service the warning names.
export const reservedPortServices: Record<number, string> = {
    135: "Windows RPC",
    137: "NetBIOS",
    138: "NetBIOS",
    139: "NetBIOS / file sharing",
    445: "Windows file sharing (SMB)",
    1900: "UPnP discovery",
    3389: "Remote Desktop",
    5357: "Network discovery",
    5985: "Windows Remote Management",
    5986: "Windows Remote Management",
};

// The port of a field's text, or null when it is not 1 to 5 digits between 1 and 65535.
export function portNumber(text: string): number | null {
    if (!/^\d{1,5}$/.test(text)) return null;
    const port = Number(text);
    return port >= 1 && port <= 65535 ? port : null;
}

export const shareableAddress = (p: OpenPort) => `${p.externalIp ?? "your-public-ip"}:${p.externalPort || p.port}`;

export function formatTimeLeft(p: OpenPort, now: number): string {
    const expires = Date.parse(p.expiresAt);
    // The page's clock ticks once a second, so it can read up to a second before the forward
    // was opened: never show more than the forward's whole duration.
    const left = Math.min(expires - now, expires - Date.parse(p.openedAt));
    const secs = Number.isFinite(left) ? Math.max(0, Math.floor(left / 1000)) : 0;
    const two = (n: number) => String(n).padStart(2, "0");
    if (secs >= 3600) return `${Math.floor(secs / 3600)}h ${two(Math.floor((secs % 3600) / 60))}m`;
    return `${Math.floor(secs / 60)}:${two(secs % 60)}`;
}
