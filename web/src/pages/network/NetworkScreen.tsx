import { useState } from "react";
import { Badge, Card, ConfirmDialog, ErrorNotice, Notice, PageHeader, Spinner, useToast } from "../../components";
import { useAsyncData } from "../../hooks/useAsyncData";
import { api, errorText } from "../../ipc";
import {
    AUTOMATIC,
    connectionAdvice,
    currentAdapter,
    dnsSettingLabel,
    fastestResult,
    formatMs,
    internetTargetLabel,
    pingRating,
    type ConnectionCheck,
    type DnsBenchmarkResult,
    type DnsProvider,
    type NetworkAdapter,
    type PingStats,
} from "./ping";

export function NetworkScreen() {
    const toast = useToast();
    const providerList = useAsyncData(() => api.dnsProviders());
    const adapterList = useAsyncData(() => api.networkAdapters());
    const [chosen, setChosen] = useState<string | null>(null);
    const [results, setResults] = useState<DnsBenchmarkResult[] | null>(null);
    const [testing, setTesting] = useState(false);
    const [busy, setBusy] = useState(false);
    const [pending, setPending] = useState<{ id: string; name: string } | null>(null);
    const providers = providerList.data?.providers ?? [];
    const mostSecureId = providerList.data?.mostSecure;
    const adapters = adapterList.data ?? [];
    const adapter = currentAdapter(adapters, chosen);
    const mostSecure = providers.find((p) => p.id === mostSecureId) ?? null;
    const fastest = fastestResult(results);
    const fastestProvider = providers.find((p) => p.id === fastest?.provider) ?? null;
    const automaticResult = results?.find((r) => r.provider === AUTOMATIC) ?? null;
    const connected = adapters.filter((a) => a.connected);

    const test = async () => {
        setTesting(true);
        try {
            setResults(await api.dnsBenchmark(adapter?.id ?? null));
        } catch (failure) {
            toast("error", "Speed test failed", errorText(failure));
        }
        setTesting(false);
    };
    const replaceAdapter = (answer: NetworkAdapter) =>
        adapterList.setData((list) => list?.map((a) => (a.id === answer.id ? answer : a)));
    const change = async () => {
        if (!adapter || !pending) return;
        const target = pending;
        setPending(null);
        setBusy(true);
        try {
            replaceAdapter(await api.dnsSet(adapter.id, target.id));
            toast("success", "DNS changed", `${adapter.name} now uses ${target.name}.`);
        } catch (failure) {
            toast("error", "DNS was not changed", errorText(failure));
        }
        setBusy(false);
    };
    const restore = async () => {
        if (!adapter) return;
        setBusy(true);
        try {
            replaceAdapter(await api.dnsRestore(adapter.id));
            toast("success", "Original DNS restored", `${adapter.name} uses its original DNS settings again.`);
        } catch (failure) {
            toast("error", "Could not restore DNS", errorText(failure));
        }
        setBusy(false);
    };
    const testButton = (idle: string) => (
        <button type="button" className="btn btn-primary" disabled={testing || providers.length === 0} onClick={test}>
            {testing ? <Spinner label="Testing" /> : idle}
        </button>
    );
    // Without an adapter there is nothing to change: the button says so instead of opening a
    // dialog that cannot be confirmed.
    const useButton = (p: DnsProvider) => (
        <button
            type="button"
            className="btn btn-primary"
            disabled={busy || !adapter || adapter.provider === p.id}
            onClick={() => setPending({ id: p.id, name: p.name })}
        >
            Use {p.name}
        </button>
    );
    const row = (id: string, name: string, description: string, p?: DnsProvider) => (
        <DnsServiceRow
            key={id}
            id={id}
            name={name}
            description={description}
            provider={p}
            result={results?.find((r) => r.provider === id)}
            inUse={adapter?.provider === id}
            mostSecure={id === mostSecureId}
            fastest={id === fastest?.provider}
            disabled={busy || !adapter}
            onUse={() => setPending({ id, name })}
        />
    );

    return (
        <div className="page">
            <PageHeader
                title="Network"
                subtitle="Check your connection and choose the DNS service that turns website names into addresses."
                actions={testButton(results ? "Test again" : "Test DNS speed")}
            />
            <ErrorNotice error={adapterList.error ?? providerList.error} />
            <ConnectionCheckCard />
            <div className="grid grid-2">
                <Card title="Fastest on your network">
                    {fastest && fastestProvider ? (
                        <>
                            <div className="big-value">{fastestProvider.name}</div>
                            <p className="muted">
                                Answered in {formatMs(fastest.medianMs)} (median of {fastest.answered} queries)
                                {automaticResult?.medianMs != null && ` · your current automatic DNS: ${formatMs(automaticResult.medianMs)}`}.
                            </p>
                            {useButton(fastestProvider)}
                        </>
                    ) : (
                        <>
                            <p className="muted">
                                Measure how quickly each DNS service answers from your connection. It takes a few seconds and
                                sends a handful of ordinary DNS queries.
                            </p>
                            {testButton("Test speed")}
                        </>
                    )}
                </Card>
                <Card title="Most secure">
                    {mostSecure ? (
                        <>
                            <div className="big-value">{mostSecure.name}</div>
                            <p className="muted">
                                {mostSecure.summary} It also validates DNSSEC signatures, which protects against forged answers.
                            </p>
                            {useButton(mostSecure)}
                        </>
                    ) : (
                        <Spinner />
                    )}
                </Card>
            </div>
            <Card
                title="Network adapter"
                actions={
                    adapter?.hasBackup && (
                        <button type="button" className="btn" disabled={busy} onClick={restore}>
                            Restore original DNS
                        </button>
                    )
                }
            >
                {adapterList.loading && !adapterList.data ? (
                    <Spinner />
                ) : adapter ? (
                    <div className="kv small">
                        {connected.length > 1 && (
                            <>
                                <span>Adapter</span>
                                <select aria-label="Network adapter" value={adapter.id} onChange={(e) => setChosen(e.target.value)}>
                                    {adapters
                                        .filter((a) => a.connected || a.id === adapter.id)
                                        .map((a) => (
                                            <option key={a.id} value={a.id}>
                                                {a.name}
                                                {a.connected ? "" : " (disconnected)"}
                                            </option>
                                        ))}
                                </select>
                            </>
                        )}
                        <span>Device</span>
                        <span>{adapter.description}</span>
                        <span>DNS setting</span>
                        <span>{dnsSettingLabel(adapter, providers)}</span>
                        <span>Servers in use</span>
                        <span className="mono">{adapter.dnsServers.length > 0 ? adapter.dnsServers.join(", ") : "None"}</span>
                    </div>
                ) : (
                    <p className="muted">No network adapters were found.</p>
                )}
            </Card>
            <Card title="DNS services">
                <div className="list">
                    {row(AUTOMATIC, "Automatic", "Use the DNS servers your router or internet provider hands out (the Windows default).")}
                    {providers.map((p) => row(p.id, p.name, p.summary, p))}
                </div>
            </Card>
            <Notice tone="info" icon="shield">
                Changing DNS needs administrator permission, so Windows asks you to confirm. Veltra saves your original settings
                first; use Restore original DNS to go back at any time.
            </Notice>
            <ConfirmDialog
                open={pending !== null}
                title={`Use ${pending?.name ?? ""}?`}
                confirmLabel="Change DNS"
                onConfirm={change}
                onCancel={() => setPending(null)}
            >
                <p>
                    {adapter?.name} will use {pending?.name} for DNS. Open connections continue normally; new lookups use the new
                    servers.
                </p>
                <p className="muted">Windows will ask for administrator permission.</p>
            </ConfirmDialog>
        </div>
    );
}

// One DNS service: its badges, its speed-test time and the button that asks to use it.
function DnsServiceRow(props: {
    id: string;
    name: string;
    description: string;
    provider?: DnsProvider;
    result?: DnsBenchmarkResult;
    inUse: boolean;
    mostSecure: boolean;
    fastest: boolean;
    disabled: boolean;
    onUse: () => void;
}) {
    const { id, name, description, provider: p, result, inUse } = props;
    return (
        <div className="list-row" data-provider={id}>
            <div className="grow">
                <div>
                    <strong>{name}</strong> {inUse && <Badge tone="good">In use</Badge>}{" "}
                    {props.mostSecure && <Badge tone="accent">Most secure</Badge>}{" "}
                    {props.fastest && <Badge tone="accent">Fastest</Badge>}{" "}
                    {p?.blocksMalware && <Badge>Blocks malware</Badge>} {p?.blocksAds && <Badge>Blocks ads</Badge>}{" "}
                    {p?.dnssec && <Badge>DNSSEC</Badge>}
                </div>
                <div className="muted small">{description}</div>
                {p && <div className="muted small mono">{p.ipv4.join(", ")}</div>}
            </div>
            <div className="row-metric">
                {result ? (
                    <span className={result.medianMs === null ? "muted" : undefined}>{formatMs(result.medianMs)}</span>
                ) : (
                    <span className="muted">—</span>
                )}
            </div>
            <button type="button" className="btn" disabled={inUse || props.disabled} onClick={props.onUse}>
                {inUse ? "In use" : "Use"}
            </button>
        </div>
    );
}

function ConnectionCheckCard() {
    const toast = useToast();
    const [result, setResult] = useState<ConnectionCheck | null>(null);
    const [checking, setChecking] = useState(false);
    const [flushing, setFlushing] = useState(false);
    const check = async () => {
        setChecking(true);
        try {
            setResult(await api.connectionCheck());
        } catch (failure) {
            toast("error", "Connection check failed", errorText(failure));
        }
        setChecking(false);
    };
    const flush = async () => {
        setFlushing(true);
        try {
            await api.dnsFlushCache();
            toast("success", "DNS cache cleared", "Websites are looked up again the next time you open them.");
        } catch (failure) {
            toast("error", "DNS cache not cleared", errorText(failure));
        }
        setFlushing(false);
    };
    const advice = result && connectionAdvice(result);
    return (
        <Card
            title="Connection check"
            actions={
                <>
                    <button type="button" className="btn btn-ghost" disabled={flushing} onClick={flush}>
                        {flushing ? <Spinner /> : "Clear DNS cache"}
                    </button>
                    <button type="button" className="btn" disabled={checking} onClick={check}>
                        {checking ? <Spinner label="Checking" /> : result ? "Check again" : "Check connection"}
                    </button>
                </>
            }
        >
            {!result ? (
                <p className="muted">
                    Sends 20 small test messages to your router and to Cloudflare (1.1.1.1) and measures delay, stability and
                    losses.
                </p>
            ) : (
                <>
                    <div className="grid grid-2">
                        {result.router ? (
                            <PingPanel title="Your router" target={result.router.target} stats={result.router} />
                        ) : (
                            <p className="muted">No router was found on a connected adapter.</p>
                        )}
                        <PingPanel title="Internet" target={internetTargetLabel(result.internet.target)} stats={result.internet} />
                    </div>
                    {result.router && result.router.averageMs === null && result.internet.averageMs !== null && (
                        <p className="muted">Many routers do not answer pings. That alone is not a fault.</p>
                    )}
                    {advice && <p className="small">{advice}</p>}
                </>
            )}
        </Card>
    );
}

function PingPanel({ title, target, stats }: { title: string; target: string; stats: PingStats }) {
    const rating = pingRating(stats);
    return (
        <div className="ping" data-panel={title}>
            <div>
                <strong>{title}</strong> <Badge tone={rating.tone}>{rating.text}</Badge>
            </div>
            <div className="big-value">{formatMs(stats.averageMs)}</div>
            <div className="muted small">{target}</div>
            <div className="kv small">
                <span>Lowest and highest</span>
                <span>{stats.minMs === null ? "—" : `${formatMs(stats.minMs)} / ${formatMs(stats.maxMs)}`}</span>
                <span>Jitter</span>
                <span>{stats.jitterMs === null ? "—" : formatMs(stats.jitterMs)}</span>
                <span>Lost</span>
                <span>
                    {stats.sent - stats.received} of {stats.sent}
                </span>
            </div>
        </div>
    );
}
