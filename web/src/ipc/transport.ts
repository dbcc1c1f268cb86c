// The page's channel to the back end. Two hosts serve the same commands and events:
// - the desktop window exposes a script message handler with reply, `webkit.messageHandlers.veltra`,
//   taking `{cmd, args}` and answering `{ok}` or `{err}`; it pushes events by calling
//   `window.__veltraEvent({event, payload})`;
// - the loopback server takes one WebSocket at `/ipc` per window: `{id, cmd, args}` is answered by
//   `{id, ok}` or `{id, err}`, and events arrive as `{event, payload}`.

export type Args = Record<string, unknown>;
export type EventHandler<T = unknown> = (payload: T) => void;

export interface ScriptMessageHandler {
    postMessage(message: unknown): Promise<unknown>;
}

export interface SocketLike {
    readyState: number;
    onopen: ((event: unknown) => void) | null;
    onmessage: ((event: { data: unknown }) => void) | null;
    onclose: ((event: unknown) => void) | null;
    send(data: string): void;
}

export interface EventMessage {
    event: string;
    payload: unknown;
}

// What the client reads of its surroundings; `globalThis` in the page, a fake in tests.
export interface HostEnv {
    webkit?: { messageHandlers?: { veltra?: ScriptMessageHandler } };
    WebSocket?: new (url: string) => SocketLike;
    location: { protocol: string; host: string; search: string };
    __veltraEvent?: (message: EventMessage) => void;
    __VELTRA_WINDOW__?: unknown;
}

export type TransportKind = "webkit" | "websocket";

export interface IpcClient {
    readonly kind: TransportKind;
    // Resolves with the command's result; rejects with the host's error value unchanged.
    invoke<T = unknown>(cmd: string, args?: Args): Promise<T>;
    // Resolves with the function that ends the listening.
    listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<() => void>;
}

const SOCKET_OPEN = 1;
const CONNECTION_CLOSED = "the connection to Veltra was closed";

// Undefined members are left out, so the back end sees the key as absent on either transport.
function withoutUndefined(args: Args): Args {
    return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
}

function isObject(value: unknown): value is Record<string, unknown> {
    return typeof value === "object" && value !== null;
}

class EventHub {
    private readonly handlers = new Map<string, Set<EventHandler>>();

    add(event: string, handler: EventHandler): () => void {
        let set = this.handlers.get(event);
        if (!set) {
            set = new Set();
            this.handlers.set(event, set);
        }
        // A wrapper per registration, so the same function registered twice is ended separately.
        const entry: EventHandler = (payload) => handler(payload);
        set.add(entry);
        return () => {
            set.delete(entry);
        };
    }

    dispatch(message: unknown): void {
        if (!isObject(message) || typeof message.event !== "string") return;
        const set = this.handlers.get(message.event);
        if (!set) return;
        for (const handler of [...set]) {
            try {
                handler(message.payload);
            } catch (error) {
                // One failing listener must not keep the event from the others.
                console.error(`listener of "${message.event}" failed`, error);
            }
        }
    }
}

interface Transport {
    call(cmd: string, args: Args): Promise<unknown>;
    connect(): void;
}

class WebKitTransport implements Transport {
    constructor(
        private readonly handler: ScriptMessageHandler,
        env: HostEnv,
        hub: EventHub,
    ) {
        env.__veltraEvent = (message) => hub.dispatch(message);
    }

    async call(cmd: string, args: Args): Promise<unknown> {
        const reply = await this.handler.postMessage({ cmd, args });
        if (isObject(reply) && "err" in reply) throw reply.err;
        return isObject(reply) && reply.ok !== undefined ? reply.ok : null;
    }

    connect(): void {}
}

interface Pending {
    resolve: (value: unknown) => void;
    reject: (reason: unknown) => void;
}

class SocketTransport implements Transport {
    private socket: SocketLike | null = null;
    private queue: string[] = [];
    private readonly pending = new Map<number, Pending>();
    private nextId = 1;

    constructor(
        private readonly env: HostEnv,
        private readonly hub: EventHub,
    ) {}

    call(cmd: string, args: Args): Promise<unknown> {
        const socket = this.connect();
        const id = this.nextId++;
        const text = JSON.stringify({ id, cmd, args });
        const reply = new Promise<unknown>((resolve, reject) => this.pending.set(id, { resolve, reject }));
        if (socket.readyState === SOCKET_OPEN) socket.send(text);
        else this.queue.push(text);
        return reply;
    }

    connect(): SocketLike {
        if (this.socket) return this.socket;
        const Socket = this.env.WebSocket;
        if (!Socket) throw new Error("this page has no way to reach Veltra");
        const scheme = this.env.location.protocol === "https:" ? "wss" : "ws";
        // A browser may hold the cookies of several windows; name ours so the server binds the right one.
        const label = currentWindowLabel(this.env);
        const query = label === "main" ? "" : `?window=${encodeURIComponent(label)}`;
        const socket = new Socket(`${scheme}://${this.env.location.host}/ipc${query}`);
        socket.onopen = () => {
            const queued = this.queue;
            this.queue = [];
            for (const text of queued) socket.send(text);
        };
        socket.onmessage = (event) => this.receive(event.data);
        socket.onclose = () => {
            if (this.socket !== socket) return;
            // The next call opens a new connection; calls in flight get no answer from this one.
            this.socket = null;
            this.queue = [];
            const pending = [...this.pending.values()];
            this.pending.clear();
            for (const call of pending) call.reject(CONNECTION_CLOSED);
        };
        this.socket = socket;
        return socket;
    }

    private receive(data: unknown): void {
        if (typeof data !== "string") return;
        let message: unknown;
        try {
            message = JSON.parse(data);
        } catch {
            return;
        }
        if (!isObject(message)) return;
        if (typeof message.id === "number") {
            const call = this.pending.get(message.id);
            if (!call) return;
            this.pending.delete(message.id);
            if ("err" in message) call.reject(message.err);
            else call.resolve(message.ok === undefined ? null : message.ok);
            return;
        }
        this.hub.dispatch(message);
    }
}

export function createIpc(env: HostEnv): IpcClient {
    const hub = new EventHub();
    const handler = env.webkit?.messageHandlers?.veltra;
    const transport: Transport = handler ? new WebKitTransport(handler, env, hub) : new SocketTransport(env, hub);
    return {
        kind: handler ? "webkit" : "websocket",
        async invoke<T>(cmd: string, args: Args = {}): Promise<T> {
            return (await transport.call(cmd, withoutUndefined(args))) as T;
        },
        async listen<T>(event: string, handler: EventHandler<T>): Promise<() => void> {
            transport.connect();
            return hub.add(event, handler as EventHandler);
        },
    };
}

// The label of this page's window. The desktop host sets `__VELTRA_WINDOW__` before the page runs;
// the loopback server names a window other than the main one in the page address (`?window=mini`).
export function currentWindowLabel(env: HostEnv): string {
    if (typeof env.__VELTRA_WINDOW__ === "string" && env.__VELTRA_WINDOW__ !== "") return env.__VELTRA_WINDOW__;
    return new URLSearchParams(env.location.search).get("window") || "main";
}
