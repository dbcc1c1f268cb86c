import { describe, expect, it, vi } from "vitest";
import { createApiClient, makeCallCommand } from "./api";
import { errorText, normalizeError } from "./errors";
import type { HostEnv, SocketLike } from "./transport";
import { createIpc, currentWindowLabel } from "./transport";

class FakeSocket implements SocketLike {
    static made: FakeSocket[] = [];
    readyState = 0;
    sent: Array<Record<string, unknown>> = [];
    onopen: ((event: unknown) => void) | null = null;
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onclose: ((event: unknown) => void) | null = null;

    constructor(readonly url: string) {
        FakeSocket.made.push(this);
    }
    send(data: string) {
        this.sent.push(JSON.parse(data));
    }
    open() {
        this.readyState = 1;
        this.onopen?.({});
    }
    reply(message: unknown) {
        this.onmessage?.({ data: JSON.stringify(message) });
    }
    close() {
        this.readyState = 3;
        this.onclose?.({});
    }
}

function socketEnv(location = { protocol: "http:", host: "127.0.0.1:4000", search: "" }): HostEnv {
    FakeSocket.made = [];
    return { WebSocket: FakeSocket, location };
}

const lastSocket = () => FakeSocket.made[FakeSocket.made.length - 1];

describe("transport choice", () => {
    it("uses the script message handler when the desktop host offers one", async () => {
        const postMessage = vi.fn(async () => ({ ok: { version: "1.2.3" } }));
        const env: HostEnv = {
            ...socketEnv(),
            webkit: { messageHandlers: { veltra: { postMessage } } },
        };
        const client = createIpc(env);
        expect(client.kind).toBe("webkit");
        await expect(client.invoke("app_info", { a: 1, gone: undefined })).resolves.toEqual({ version: "1.2.3" });
        expect(postMessage).toHaveBeenCalledWith({ cmd: "app_info", args: { a: 1 } });
        await client.listen("metrics", () => {});
        expect(FakeSocket.made).toHaveLength(0);
    });

    it.each([
        ["http:", "127.0.0.1:4000", "ws://127.0.0.1:4000/ipc"],
        ["https:", "example.test", "wss://example.test/ipc"],
    ])("otherwise opens a WebSocket to /ipc of the page's host (%s)", async (protocol, host, url) => {
        const client = createIpc(socketEnv({ protocol, host, search: "" }));
        expect(client.kind).toBe("websocket");
        expect(FakeSocket.made).toHaveLength(0); // nothing is opened before the first use
        void client.invoke("app_info");
        expect(FakeSocket.made.map((s) => s.url)).toEqual([url]);
    });

    it("fails the call when the page has neither", async () => {
        const client = createIpc({ location: { protocol: "http:", host: "x", search: "" } });
        await expect(client.invoke("app_info")).rejects.toThrow("this page has no way to reach Veltra");
    });
});

describe("WebSocket calls", () => {
    it("queues calls until the socket opens and matches replies by id in any order", async () => {
        const client = createIpc(socketEnv());
        const first = client.invoke("get_settings");
        const second = client.invoke("get_history", { minutes: 5, skipped: undefined });
        const socket = lastSocket();
        expect(socket.sent).toEqual([]);
        socket.open();
        expect(socket.sent).toEqual([
            { id: 1, cmd: "get_settings", args: {} },
            { id: 2, cmd: "get_history", args: { minutes: 5 } },
        ]);
        socket.reply({ id: 2, ok: [1, 2] });
        socket.reply({ id: 99, ok: "nobody asked" });
        socket.reply({ id: 1, ok: null });
        await expect(second).resolves.toEqual([1, 2]);
        await expect(first).resolves.toBeNull();
        expect(FakeSocket.made).toHaveLength(1);
    });

    it("rejects with the error value unchanged; callCommand turns it into a CommandError", async () => {
        const client = createIpc(socketEnv());
        const call = makeCallCommand(() => client);
        const raw = client.invoke("journal_revert", { entryId: "x" });
        const shaped = call("nope");
        const socket = lastSocket();
        socket.open();
        socket.reply({ id: 1, err: { code: "not_found", message: "Not found: entry x" } });
        socket.reply({ id: 2, err: "unknown command nope" });
        await expect(raw).rejects.toEqual({ code: "not_found", message: "Not found: entry x" });
        await expect(shaped).rejects.toEqual({ code: "error", message: "unknown command nope" });
    });

    it("fails calls in flight when the connection closes, and reconnects for the next call", async () => {
        const client = createIpc(socketEnv());
        const call = makeCallCommand(() => client);
        const inFlight = call("get_snapshot");
        const queued = call("get_settings");
        const first = lastSocket();
        first.readyState = 1;
        first.close();
        const closed = { code: "error", message: "the connection to Veltra was closed" };
        await expect(inFlight).rejects.toEqual(closed);
        await expect(queued).rejects.toEqual(closed);

        const next = client.invoke("app_info");
        expect(FakeSocket.made).toHaveLength(2);
        const second = lastSocket();
        second.open();
        expect(second.sent).toEqual([{ id: 3, cmd: "app_info", args: {} }]);
        second.reply({ id: 3, ok: "fine" });
        await expect(next).resolves.toBe("fine");
    });
});

describe("events", () => {
    it("fans an event out to every listener of its name until each ends its listening", async () => {
        const client = createIpc(socketEnv());
        const a = vi.fn();
        const b = vi.fn();
        const other = vi.fn();
        const endA = await client.listen("settings", a);
        await client.listen("settings", b);
        await client.listen("metrics", other);
        const socket = lastSocket();
        expect(FakeSocket.made).toHaveLength(1); // listening alone opens the connection
        socket.open();
        socket.reply({ event: "settings", payload: { theme: "light" } });
        endA();
        endA();
        socket.reply({ event: "settings", payload: { theme: "dark" } });
        expect(a.mock.calls).toEqual([[{ theme: "light" }]]);
        expect(b.mock.calls).toEqual([[{ theme: "light" }], [{ theme: "dark" }]]);
        expect(other).not.toHaveBeenCalled();
    });

    it("keeps delivering to the others when one listener throws", async () => {
        const client = createIpc(socketEnv());
        const errors = vi.spyOn(console, "error").mockImplementation(() => {});
        const after = vi.fn();
        await client.listen("mini", () => {
            throw new Error("boom");
        });
        await client.listen("mini", after);
        lastSocket().reply({ event: "mini", payload: true });
        expect(after).toHaveBeenCalledWith(true);
        expect(errors).toHaveBeenCalledOnce();
        errors.mockRestore();
    });

    it("receives the desktop host's pushed events through the page hook", async () => {
        const env: HostEnv = {
            location: { protocol: "veltra:", host: "app", search: "" },
            webkit: { messageHandlers: { veltra: { postMessage: async () => ({ ok: null }) } } },
        };
        const client = createIpc(env);
        const handler = vi.fn();
        await client.listen("keep-awake", handler);
        env.__veltraEvent?.({ event: "keep-awake", payload: { on: false } });
        env.__veltraEvent?.({ event: "ports", payload: null });
        expect(handler.mock.calls).toEqual([[{ on: false }]]);
    });

    it("answers the desktop host's error envelope and a rejected post as rejections", async () => {
        let answer: () => Promise<unknown> = async () => ({ err: { code: "requires_admin", message: "m" } });
        const env: HostEnv = {
            location: { protocol: "veltra:", host: "app", search: "" },
            webkit: { messageHandlers: { veltra: { postMessage: () => answer() } } },
        };
        const call = makeCallCommand(() => createIpc(env));
        await expect(call("dns_set")).rejects.toEqual({ code: "requires_admin", message: "m" });
        answer = async () => {
            throw new Error("handler is gone");
        };
        await expect(call("dns_set")).rejects.toEqual({ code: "error", message: "handler is gone" });
    });
});

describe("normalizeError and errorText", () => {
    // Every error reply the back end writes: the code of each kind with its message prefix.
    const replies = [
        ["invalid_input", "Invalid input: minutes must be 1 to 1440"],
        ["not_found", "Not found: entry x"],
        ["forbidden", "Not allowed: protected process"],
        ["unsupported", "Not supported on this system: GPU"],
        ["requires_admin", "Administrator permission is required: HKLM"],
        ["cancelled", "Cancelled: cleanup"],
        ["conflict", "Conflict: busy"],
        ["os_error", "Windows reported an error: 5"],
        ["io_error", "File error: disk full"],
        ["data_error", "Data format error: missing field `id`"],
        ["error", "background task failed: boom"],
    ];
    it.each(replies)("keeps the back end's %s reply unchanged", (code, message) => {
        const reply = { code, message };
        expect(normalizeError(reply)).toBe(reply);
    });

    // The shell's refusals and the transport's own failures arrive as texts or exceptions.
    it.each<[string, unknown, { code: string; message: string }]>([
        ["an unknown command", "Command nope not found", { code: "error", message: "Command nope not found" }],
        ["a missing argument", "command get_history missing required key minutes", { code: "error", message: "command get_history missing required key minutes" }],
        ["an unreadable argument", "invalid args `pid` for command `process_details`: expected uint32", { code: "error", message: "invalid args `pid` for command `process_details`: expected uint32" }],
        ["a refused shell operation", "Command plugin:process|exit not allowed by ACL", { code: "error", message: "Command plugin:process|exit not allowed by ACL" }],
        ["a closed connection", "the connection to Veltra was closed", { code: "error", message: "the connection to Veltra was closed" }],
        ["an exception", new TypeError("bad"), { code: "error", message: "bad" }],
        ["a number", 42, { code: "error", message: "Unknown error" }],
        ["null", null, { code: "error", message: "Unknown error" }],
        ["undefined", undefined, { code: "error", message: "Unknown error" }],
        ["an object without code", { message: "half" }, { code: "error", message: "Unknown error" }],
        ["an object without message", { code: "conflict" }, { code: "error", message: "Unknown error" }],
    ])("%s", (_name, value, expected) => {
        expect(normalizeError(value)).toEqual(expected);
    });

    it.each([
        ["a requires-administrator error without the words", { code: "requires_admin", message: "Only for elevated users" }, "Only for elevated users (administrator permission is required for this change)"],
        ["the back end's own requires-administrator text", { code: "requires_admin", message: "Administrator permission is required: HKLM" }, "Administrator permission is required: HKLM (administrator permission is required for this change)"],
        ["a requires-administrator message in other letter case", { code: "requires_admin", message: "administrator permission is required" }, "administrator permission is required (administrator permission is required for this change)"],
        ["any other code", { code: "os_error", message: "Windows reported an error: x" }, "Windows reported an error: x"],
        ["a text that talks of administrators", "administrator permission is required", "administrator permission is required"],
        ["a text", "plain", "plain"],
    ])("errorText of %s", (_name, value, text) => {
        expect(errorText(value)).toBe(text);
    });
});

describe("ApiClient arguments", () => {
    const sent = () => {
        const calls: Array<[string, unknown]> = [];
        const client = createApiClient(async (cmd, args = {}) => {
            calls.push([cmd, args]);
            return null;
        });
        return { calls, client };
    };

    it("sends the keys the back end reads, nulls only where asked, fixed confirmations", async () => {
        const { calls, client } = sent();
        await client.activity();
        await client.activity(20, "process");
        await client.dnsBenchmark(null);
        await client.dnsBenchmark();
        await client.keepAwakeStart(null, true);
        await client.terminate(7);
        await client.terminate(7, 1700000000);
        await client.setPriority(7, "idle", 1700000000);
        await client.cleanupRun(["temp"]);
        await client.emptyRecycleBin();
        await client.applyMemoryLimit(7, "commit", 512);
        await client.appInfo();
        await client.updateCheck(30_000);
        await client.updateDownload(3);
        await client.updateInstall(3);
        expect(calls).toEqual([
            ["activity_list", { limit: null, category: null }],
            ["activity_list", { limit: 20, category: "process" }],
            ["dns_benchmark", { adapter: null }],
            ["dns_benchmark", { adapter: undefined }],
            ["keep_awake_start", { minutes: null, display: true }],
            ["process_terminate", { pid: 7, confirmed: true, startTime: null }],
            ["process_terminate", { pid: 7, confirmed: true, startTime: 1700000000 }],
            ["process_set_priority", { pid: 7, priority: "idle", startTime: 1700000000 }],
            ["cleanup_run", { categoryIds: ["temp"], confirmed: true }],
            ["recycle_bin_empty", { confirmed: true }],
            ["memory_limit_apply", { pid: 7, kind: "commit", maxMb: 512, acknowledged: true, startTime: null }],
            ["app_info", {}],
            ["plugin:updater|check", { timeout: 30_000 }],
            ["plugin:updater|download", { handle: 3 }],
            ["plugin:updater|install", { handle: 3 }],
        ]);
    });

    it("leaves an undefined argument out of what goes over the wire", async () => {
        const client = createIpc(socketEnv());
        const api = createApiClient(makeCallCommand(() => client));
        void api.dnsBenchmark();
        void api.dnsBenchmark(null);
        const socket = lastSocket();
        socket.open();
        expect(socket.sent.map((m) => m.args)).toEqual([{}, { adapter: null }]);
    });
});

describe("window label", () => {
    it.each<[string, Partial<HostEnv>, string]>([
        ["set by the desktop host", { __VELTRA_WINDOW__: "mini" }, "mini"],
        ["named in the page address", {}, "mini"],
        ["not given", { location: { protocol: "http:", host: "h", search: "" } }, "main"],
    ])("%s", (_name, extra, label) => {
        const env: HostEnv = { location: { protocol: "http:", host: "h", search: "?window=mini" }, ...extra };
        expect(currentWindowLabel(env)).toBe(label);
    });
});
