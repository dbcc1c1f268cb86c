// Resident memory of the headless back end under a load of writes: starts it on a fresh
// emulated machine, opens CONNECTIONS bridge sockets (one session cookie, loopback only) that
// send a mix of write commands (settings updates, tweak apply and revert, analysis runs,
// gaming profile saves) for LOAD seconds, then prints VmRSS at idle, at the end of the load
// and SETTLE seconds later. Not a test: it prints numbers and never fails on them.
//
//   node bench/write_load.mjs [path/to/veltra] [--load 180] [--settle 60] [--connections 20]
//   node bench/write_load.mjs --short      (10 s of load, 5 s to settle: a smoke run)
//   --probe: at the end, gdb makes the process call malloc_trim once and the figure after it
//   is printed (what malloc held freed rather than what is still in use)
//
// Measure a release build; a sanitizer build's shadow memory makes the numbers meaningless.

import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), "..");

function options(argv) {
    const o = { exe: path.join(root, "build", "release", "veltra"), load: 180, settle: 60, connections: 20, idle: 10 };
    for (let i = 0; i < argv.length; ++i) {
        const a = argv[i];
        if (a === "--short") Object.assign(o, { load: 10, settle: 5, idle: 3 });
        else if (a === "--load") o.load = Number(argv[++i]);
        else if (a === "--settle") o.settle = Number(argv[++i]);
        else if (a === "--connections") o.connections = Number(argv[++i]);
        else if (a === "--idle") o.idle = Number(argv[++i]);
        else if (a === "--probe") o.probe = true;
        else if (a === "--keep") o.keep = true;
        else o.exe = a;
    }
    return o;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function status(pid) {
    const text = readFileSync(`/proc/${pid}/status`, "utf8");
    const kib = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(text)?.[1] ?? 0);
    return { rss: kib("VmRSS"), hwm: kib("VmHWM"), threads: kib("Threads") };
}

// The executable until it prints its one-time address.
function start(exe, machine) {
    const env = {
        ...process.env,
        VELTRA_MACHINE: machine,
        VELTRA_HEADLESS: "1",
        // No update check and no router search: nothing leaves loopback.
        VELTRA_TEST_UPDATE_ENDPOINT: "http://127.0.0.1:9/latest.json",
        VELTRA_TEST_ROUTER: "off",
    };
    delete env.VELTRA_PORT;
    delete env.VELTRA_FAULT_POINT;
    const child = spawn(exe, [], { env, stdio: ["ignore", "pipe", "ignore"] });
    let output = "";
    const address = new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no address within 60 s:\n${output}`)), 60_000);
        child.stdout.setEncoding("utf8");
        child.stdout.on("data", (chunk) => {
            output += chunk;
            const m = /Open (http:\/\/127\.0\.0\.1:(\d+)\/\?token=[0-9a-f]{64}&window=main)/.exec(output);
            if (m) {
                clearTimeout(timer);
                resolve({ url: m[1], port: Number(m[2]) });
            }
        });
        child.on("exit", (code, signal) => reject(new Error(`veltra ended (${code ?? signal}):\n${output}`)));
    });
    // Keep draining stdout so that the child never blocks on a full pipe.
    return { child, address };
}

function exchangeToken({ url, port }) {
    return new Promise((resolve, reject) => {
        http.get(url, { headers: { Host: `127.0.0.1:${port}` } }, (res) => {
            res.resume();
            const cookie = (res.headers["set-cookie"] ?? [])[0]?.split(";")[0];
            if (res.statusCode !== 303 || !cookie) reject(new Error(`token exchange answered ${res.statusCode}`));
            else resolve(cookie);
        }).on("error", reject);
    });
}

// A minimal WebSocket client (text frames, masked as a client must): Node 20 has none that
// can send a cookie.
class Socket {
    static open(port, cookie) {
        return new Promise((resolve, reject) => {
            const req = http.request({
                host: "127.0.0.1",
                port,
                path: "/ipc",
                headers: {
                    Host: `127.0.0.1:${port}`,
                    Origin: `http://127.0.0.1:${port}`,
                    Cookie: cookie,
                    Connection: "Upgrade",
                    Upgrade: "websocket",
                    "Sec-WebSocket-Version": "13",
                    "Sec-WebSocket-Key": randomBytes(16).toString("base64"),
                },
            });
            req.on("upgrade", (_res, socket, head) => resolve(new Socket(socket, head)));
            req.on("response", (res) => reject(new Error(`socket refused: ${res.statusCode}`)));
            req.on("error", reject);
            req.end();
        });
    }

    constructor(socket, head) {
        this.socket = socket;
        this.buffer = head;
        this.pending = new Map();
        this.nextId = 1;
        this.fragments = [];
        socket.setNoDelay(true);
        socket.on("data", (chunk) => {
            this.buffer = Buffer.concat([this.buffer, chunk]);
            this.read();
        });
        socket.on("close", () => {
            for (const { reject } of this.pending.values()) reject(new Error("socket closed"));
            this.pending.clear();
        });
    }

    read() {
        for (;;) {
            const b = this.buffer;
            if (b.length < 2) return;
            const opcode = b[0] & 0x0f;
            const fin = (b[0] & 0x80) !== 0;
            let length = b[1] & 0x7f;
            let offset = 2;
            if (length === 126) {
                if (b.length < 4) return;
                length = b.readUInt16BE(2);
                offset = 4;
            } else if (length === 127) {
                if (b.length < 10) return;
                length = Number(b.readBigUInt64BE(2));
                offset = 10;
            }
            if (b.length < offset + length) return;
            const payload = b.subarray(offset, offset + length);
            this.buffer = b.subarray(offset + length);
            if (opcode === 0x9) this.send(payload, 0xa);
            else if (opcode === 0x1 || opcode === 0x0) {
                this.fragments.push(Buffer.from(payload));
                if (fin) {
                    const text = Buffer.concat(this.fragments).toString("utf8");
                    this.fragments = [];
                    this.message(JSON.parse(text));
                }
            }
        }
    }

    message(m) {
        if (m.id === undefined) return; // an event
        const waiting = this.pending.get(m.id);
        if (!waiting) return;
        this.pending.delete(m.id);
        if ("err" in m) waiting.reject(new Error(`${waiting.cmd}: ${JSON.stringify(m.err)}`));
        else waiting.resolve(m.ok);
    }

    send(payload, opcode = 0x1) {
        const mask = randomBytes(4);
        const n = payload.length;
        const header = n < 126 ? Buffer.alloc(2) : n < 65536 ? Buffer.alloc(4) : Buffer.alloc(10);
        header[0] = 0x80 | opcode;
        if (n < 126) header[1] = 0x80 | n;
        else if (n < 65536) {
            header[1] = 0x80 | 126;
            header.writeUInt16BE(n, 2);
        } else {
            header[1] = 0x80 | 127;
            header.writeBigUInt64BE(BigInt(n), 2);
        }
        const masked = Buffer.alloc(n);
        for (let i = 0; i < n; ++i) masked[i] = payload[i] ^ mask[i & 3];
        this.socket.write(Buffer.concat([header, mask, masked]));
    }

    invoke(cmd, args = {}) {
        const id = this.nextId++;
        return new Promise((resolve, reject) => {
            this.pending.set(id, { resolve, reject, cmd });
            this.send(Buffer.from(JSON.stringify({ id, cmd, args })));
        });
    }

    close() {
        this.socket.destroy();
    }
}

// One connection's loop of writes until `until`; answers how many calls it made and failed.
async function writer(socket, index, until, tweaks) {
    let calls = 0;
    let failures = 0;
    const call = async (cmd, args) => {
        ++calls;
        try {
            return await socket.invoke(cmd, args);
        } catch (error) {
            if (++failures <= 3) console.error(`connection ${index}: ${error.message}`);
            return null;
        }
    };
    const settings = await call("get_settings", {});
    let profileId;
    for (let round = 0; Date.now() < until; ++round) {
        if (settings) {
            const threshold = 60 + ((round + index) % 30);
            await call("update_settings", { settings: { ...settings, memoryAlertThreshold: threshold } });
        }
        // Each connection its own tweak while there are enough, so that most calls change something.
        if (tweaks.length > 0) {
            const tweak = tweaks[(index + round * 20) % tweaks.length];
            await call("tweak_apply", { id: tweak });
            await call("tweak_revert", { id: tweak });
        }
        const saved = await call("gaming_profile_save", {
            profile: {
                ...(profileId ? { id: profileId } : {}),
                name: `Load ${index}`,
                exePath: `C:\\Games\\load${index}.exe`,
                gamePriority: null,
                enableGameMode: round % 2 === 0,
                disableAccessibilityShortcuts: false,
                autoActivate: false,
            },
        });
        profileId ??= saved?.id;
        if (round % 10 === index % 10) await call("analysis_run", { durationSecs: 5, label: `Load ${index}.${round}`, baseline: false });
    }
    return { calls, failures };
}

const mib = (kib) => (kib / 1024).toFixed(1);

async function main() {
    const o = options(process.argv.slice(2));
    const machine = mkdtempSync(path.join(tmpdir(), "veltra-load-"));
    const veltra = start(o.exe, machine);
    try {
        const address = await veltra.address;
        const pid = veltra.child.pid;
        const cookie = await exchangeToken(address);
        await sleep(o.idle * 1000);
        const idle = status(pid);

        const sockets = await Promise.all(Array.from({ length: o.connections }, () => Socket.open(address.port, cookie)));
        const began = Date.now();
        const until = began + o.load * 1000;
        let peak = idle.rss;
        const sampler = setInterval(() => (peak = Math.max(peak, status(pid).rss)), 1000);
        const listed = await sockets[0].invoke("tweaks_list", {});
        const items = Array.isArray(listed) ? listed : (listed?.tweaks ?? []);
        const tweaks = items.filter((t) => t.reversible !== false && t.requiresAdmin !== true).map((t) => t.id);
        const results = await Promise.all(sockets.map((s, i) => writer(s, i, until, tweaks)));
        clearInterval(sampler);
        const loaded = status(pid);
        const seconds = (Date.now() - began) / 1000;
        for (const s of sockets) s.close();
        await sleep(o.settle * 1000);
        const settled = status(pid);

        const calls = results.reduce((n, r) => n + r.calls, 0);
        const failures = results.reduce((n, r) => n + r.failures, 0);
        console.log(`executable:           ${o.exe}`);
        console.log(`load:                 ${seconds.toFixed(0)} s from ${o.connections} connections, ${calls} calls (${failures} failed)`);
        console.log(`resident idle:        ${mib(idle.rss)} MiB (${idle.threads} threads)`);
        console.log(`resident end of load: ${mib(loaded.rss)} MiB (${loaded.threads} threads; peak ${mib(peak)} MiB)`);
        console.log(`resident ${o.settle} s later:  ${mib(settled.rss)} MiB (${settled.threads} threads)`);
        console.log(`later / idle:         ${(settled.rss / idle.rss).toFixed(2)}`);
        if (o.probe) {
            // How much of that is memory malloc holds freed: gdb makes the process trim once.
            const { execFileSync } = await import("node:child_process");
            execFileSync("gdb", ["-p", String(pid), "-batch", "-ex", "call (int)malloc_trim(0)"], { stdio: "ignore" });
            console.log(`after malloc_trim:    ${mib(status(pid).rss)} MiB`);
        }
    } finally {
        veltra.child.kill("SIGTERM");
        await new Promise((resolve) => (veltra.child.exitCode !== null ? resolve() : veltra.child.once("exit", resolve)));
        if (o.keep) console.log(`machine folder kept: ${machine}`);
        else rmSync(machine, { recursive: true, force: true });
    }
}

main().catch((error) => {
    console.error(error.message);
    process.exitCode = 1;
});
