import { useEffect, useRef, useState } from "react";
import { Badge, Card, ConfirmDialog, ErrorNotice, Icon, Notice, PageHeader, Spinner, useToast } from "../../components";
import { useAsyncData } from "../../hooks/useAsyncData";
import { useEvent } from "../../hooks/useEvent";
import { useInterval } from "../../hooks/useInterval";
import { api, errorText } from "../../ipc";
import {
    durationChoices,
    formatTimeLeft,
    portNumber,
    protocolChoices,
    reservedPortServices,
    shareableAddress,
    type OpenPort,
} from "./ports";

const protocolLabel = (p: string) => protocolChoices.find(([id]) => id === p)?.[1] ?? p;

export function OpenPortsScreen() {
    const toast = useToast();
    const status = useAsyncData(() => api.portsStatus());
    const ports = useAsyncData(() => api.portsList());
    const [portText, setPortText] = useState("");
    const [protocol, setProtocol] = useState<OpenPort["protocol"]>("tcp");
    const [minutes, setMinutes] = useState(60);
    const [listeners, setListeners] = useState<string[] | null>(null);
    const [dialog, setDialog] = useState(false);
    // Each action marks only what it works on: an open its port number, a close its forward.
    const [opening, setOpening] = useState<number | null>(null);
    const [closing, setClosing] = useState<Map<string, number>>(new Map());
    const [now, setNow] = useState(Date.now());
    useInterval(() => setNow(Date.now()), 1000);
    useEvent("ports", () => void ports.reload());

    const port = portNumber(portText);
    const reserved = port !== null ? reservedPortServices[port] : undefined;
    const lookup = useRef(0);
    useEffect(() => {
        const id = ++lookup.current;
        if (port === null || reserved) return;
        const timer = setTimeout(() => {
            api.portListeners(port, protocol).then(
                (answer) => id === lookup.current && setListeners(answer.map((l) => l.name)),
                () => id === lookup.current && setListeners(null),
            );
        }, 300);
        return () => clearTimeout(timer);
    }, [port, protocol, reserved]);
    useEffect(() => () => void ++lookup.current, []);

    const s = status.data;
    const routerUsable = s?.routerFound === true && !s.error;
    const closingThisPort = port !== null && [...closing.values()].includes(port);
    const durationLabel = durationChoices.find(([m]) => m === minutes)?.[1] ?? `${minutes} minutes`;

    const open = async () => {
        if (port === null) return;
        setDialog(false);
        setOpening(port);
        try {
            const opened = await api.portOpen(port, protocol, minutes);
            toast("success", `Port ${opened.port} is open`, `Share ${shareableAddress(opened)} with the people who should connect.`);
        } catch (failure) {
            toast("error", "The port was not opened", errorText(failure));
        }
        void ports.reload();
        setOpening(null);
    };
    const close = async (p: OpenPort) => {
        setClosing((m) => new Map(m).set(p.id, p.port));
        try {
            await api.portClose(p.id);
            toast("success", `Port ${p.port} closed`, "It is no longer forwarded to this PC.");
        } catch (failure) {
            toast("error", "Problem closing the port", errorText(failure));
        }
        await ports.reload();
        setClosing((m) => {
            const next = new Map(m);
            next.delete(p.id);
            return next;
        });
    };
    const copy = async (text: string) => {
        try {
            await navigator.clipboard.writeText(text);
            toast("success", "Copied", text);
        } catch {
            toast("error", "Could not copy", text);
        }
    };
    return (
        <div className="page">
            <PageHeader
                title="Open Ports"
                subtitle="Let people on the internet reach a game server or app on this PC for a limited time. Veltra asks your router to forward the port (UPnP or NAT-PMP) and closes it again when the time is up."
                actions={
                    <button type="button" className="btn" disabled={status.loading} onClick={() => void status.reload()}>
                        {status.loading ? <Spinner label="Checking" /> : "Check router"}
                    </button>
                }
            />
            <Card title="Your connection">
                {status.loading && !s ? (
                    <Spinner label="Looking for your router" />
                ) : s?.routerFound ? (
                    <>
                        <div className="kv small">
                            <span>Router</span>
                            <span>
                                {s.router} <span className="muted mono">via {s.method}</span>
                            </span>
                            <span>This PC</span>
                            <span>{s.localIp}</span>
                            <span>Public IP address</span>
                            <span>{s.externalIp ?? "Unknown"}</span>
                        </div>
                        {s.error ? (
                            <Notice tone="warn">{s.error}</Notice>
                        ) : (
                            !s.externalPublic && (
                                <Notice tone="warn">
                                    Your router's internet address ({s.externalIp ?? "unknown"}) is not a public address. Your
                                    provider probably shares one address between many customers (carrier-grade NAT), so people
                                    outside your network cannot reach forwarded ports. Ask your provider for a public IP address.
                                </Notice>
                            )
                        )}
                    </>
                ) : (
                    <Notice tone="warn">{s?.error || "No router with automatic port forwarding was found."}</Notice>
                )}
            </Card>
            <Card title="Open a port">
                <div className="form-grid">
                    <label className="form-col">
                        <span className="setup-label">Port</span>
                        <input
                            inputMode="numeric"
                            placeholder="e.g. 25565"
                            maxLength={5}
                            value={portText}
                            onChange={(e) => setPortText(e.target.value.replace(/\D/g, ""))}
                        />
                    </label>
                    <label className="form-col">
                        <span className="setup-label">Protocol</span>
                        <select value={protocol} onChange={(e) => setProtocol(e.target.value as OpenPort["protocol"])}>
                            {protocolChoices.map(([id, label]) => (
                                <option key={id} value={id}>
                                    {label}
                                </option>
                            ))}
                        </select>
                    </label>
                    <label className="form-col">
                        <span className="setup-label">Keep open for</span>
                        <select value={minutes} onChange={(e) => setMinutes(Number(e.target.value))}>
                            {durationChoices.map(([m, label]) => (
                                <option key={m} value={m}>
                                    {label}
                                </option>
                            ))}
                        </select>
                    </label>
                    <button
                        type="button"
                        className="btn btn-primary"
                        disabled={port === null || reserved !== undefined || opening !== null || closingThisPort || !routerUsable}
                        onClick={() => setDialog(true)}
                    >
                        {opening !== null ? <Spinner label="Opening" /> : "Open port"}
                    </button>
                </div>
                {portText !== "" && port === null ? (
                    <p className="small bad-text">Enter a port number between 1 and 65535.</p>
                ) : reserved ? (
                    <Notice tone="bad" icon="shield">
                        Port {port} is used by {reserved}. Veltra does not open it to the internet because that would expose this
                        PC to attacks.
                    </Notice>
                ) : (
                    port !== null &&
                    listeners && (
                        <p className="muted small">
                            {listeners.length > 0
                                ? `Listening on this port: ${listeners.join(", ")}.`
                                : `Nothing on this PC is listening on port ${port} yet. Start your server first, or people who connect will get no answer.`}
                        </p>
                    )
                )}
            </Card>
            <Card title="Open ports">
                <ErrorNotice error={ports.error} />
                {(ports.data ?? []).length === 0 ? (
                    <p className="muted">No ports are open.</p>
                ) : (
                    <div className="list">
                        {ports.data!.map((p) => (
                            <OpenPortRow key={p.id} port={p} now={now} closing={closing.has(p.id)} onClose={() => close(p)} onCopy={copy} />
                        ))}
                    </div>
                )}
            </Card>
            <Notice tone="info" icon="shield">
                Open ports close automatically when their time is up and whenever Veltra quits. Veltra does not change Windows
                Firewall: if Windows asks whether to allow your server program, allow it on private and public networks as
                needed. Opening a port on your own network may not be testable from the same network; ask someone outside to
                try the address.
            </Notice>
            <ConfirmDialog
                open={dialog}
                title={`Open port ${port} to the internet?`}
                confirmLabel="Open port"
                onConfirm={open}
                onCancel={() => setDialog(false)}
            >
                <p>
                    For the next {durationLabel}, anyone on the internet can connect to port {port} ({protocolLabel(protocol)}) on
                    this PC. Only do this for software you trust and keep up to date.
                </p>
                <p className="muted">You can close it at any time from this page.</p>
            </ConfirmDialog>
        </div>
    );
}

// One open port: its addresses to copy, where it is forwarded, its time left and "Close now".
function OpenPortRow(props: { port: OpenPort; now: number; closing: boolean; onClose: () => void; onCopy: (text: string) => void }) {
    const { port: p, closing } = props;
    const address = (text: string) => (
        <button key={text} type="button" className="address mono" title="Copy" onClick={() => props.onCopy(text)}>
            {text}
            <Icon name="copy" size={14} />
        </button>
    );
    return (
        <div className="list-row" data-port={p.port}>
            <div className="grow">
                <div>
                    <strong>Port {p.port}</strong> <Badge>{protocolLabel(p.protocol)}</Badge> <Badge tone="good">Open</Badge>
                </div>
                <div className="address-line">
                    {p.protocol !== "udp" && address(`http://${shareableAddress(p)}`)}
                    {address(shareableAddress(p))}
                </div>
                <div className="muted small">
                    Forwarded to {p.localIp}:{p.port}
                    {!p.routerLease && " · your router has no time limits, so Veltra closes it itself"}
                </div>
            </div>
            <div className="row-metric" title={`Closes at ${new Date(p.expiresAt).toLocaleTimeString()}`}>
                <div className="mono">{formatTimeLeft(p, props.now)}</div>
                <div className="muted small">left</div>
            </div>
            <button type="button" className="btn" disabled={closing} onClick={props.onClose}>
                {closing ? <Spinner label="Closing" /> : "Close now"}
            </button>
        </div>
    );
}
