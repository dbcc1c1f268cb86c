import type { BadgeTone } from "../../components";
import type { PingStats, ConnectionCheck, DnsProvider, NetworkAdapter, DnsBenchmarkResult } from "../../ipc/replies";
export type { PingStats, ConnectionCheck, DnsProvider, NetworkAdapter, DnsBenchmarkResult } from "../../ipc/replies";

export const AUTOMATIC = "automatic";

export function formatMs(ms: number | null | undefined): string {
    if (typeof ms !== "number" || !Number.isFinite(ms)) return "No reply";
    return `${ms < 10 ? ms.toFixed(1) : Math.round(ms)} ms`;
}

export type Rating = { text: "Good" | "Fair" | "Poor" | "No reply"; tone: BadgeTone };

export function pingRating(stats: PingStats): Rating {
    if (stats.averageMs === null) return { text: "No reply", tone: "bad" };
    const jitter = stats.jitterMs ?? 0;
    if (stats.lossPercent >= 5 || stats.averageMs > 150 || jitter > 30) return { text: "Poor", tone: "bad" };
    if (stats.lossPercent > 0 || stats.averageMs > 60 || jitter > 10) return { text: "Fair", tone: "warn" };
    return { text: "Good", tone: "good" };
}

// The provider is named only for the built-in target; another one is shown as it is.
export const internetTargetLabel = (target: string) => (target === "1.1.1.1" ? "1.1.1.1 (Cloudflare)" : target);

export function connectionAdvice({ router, internet }: ConnectionCheck): string | null {
    if (!router || router.averageMs === null || internet.averageMs === null) return null;
    if (pingRating(router).text !== "Good")
        return "The connection to your router is already slow or unstable. A cable or a spot closer to the router can help.";
    return pingRating(internet).text === "Good" ? null : "Your home network is fine; the delay comes from beyond your router.";
}

export function currentAdapter(adapters: NetworkAdapter[], chosen: string | null): NetworkAdapter | null {
    return (
        adapters.find((a) => a.id === chosen) ?? adapters.find((a) => a.connected && a.hasGateway) ?? adapters[0] ?? null
    );
}

export function fastestResult(results: DnsBenchmarkResult[] | null): DnsBenchmarkResult | null {
    return results?.find((r) => r.medianMs !== null && r.provider !== AUTOMATIC) ?? null;
}

export function dnsSettingLabel(adapter: NetworkAdapter, providers: DnsProvider[]): string {
    if (adapter.provider === AUTOMATIC) return "Automatic (from your router)";
    return providers.find((p) => p.id === adapter.provider)?.name ?? "Custom servers";
}
