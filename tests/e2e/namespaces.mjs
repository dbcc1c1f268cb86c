// Network namespaces of the browser tests' own, laid out and named as the C++ namespace tests
// make theirs (so either side removes the other's leftovers): a "client" whose default route
// is a "router", and beyond the router an "internet" namespace. miniupnpd serves UPnP and
// NAT-PMP on the router's LAN side; a STUN answer from the internet namespace tells it that
// nothing filters its external address. Nothing here reaches outside these namespaces.

import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

export const ROUTER_LAN = "10.231.0.1";
export const CLIENT = "10.231.0.2";
export const ROUTER_EXTERNAL = "203.0.113.1";
export const INTERNET = "203.0.113.2";
const MINIUPNPD = "/usr/sbin/miniupnpd";
const here = path.dirname(fileURLToPath(import.meta.url));

function onPath(name) {
    return (process.env.PATH ?? "").split(path.delimiter).some((dir) => existsSync(path.join(dir, name)));
}

// Why the namespace tests cannot run here, or false.
export function namespaceSkipReason() {
    if (process.getuid?.() !== 0) return "making network namespaces needs root";
    if (!onPath("ip") || !onPath("nft")) return "ip and nft are needed (Debian packages iproute2 and nftables)";
    if (!existsSync(MINIUPNPD)) return "miniupnpd is not installed (Debian package miniupnpd)";
    if (!onPath("upnpc")) return "upnpc is not installed (Debian package miniupnpc)";
    return false;
}

const run = (args) => execFileSync(args[0], args.slice(1), { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });

function quietly(args) {
    try {
        run(args);
    } catch {
        // already gone
    }
}

// Namespaces of earlier runs whose process died before deleting them.
function removeOrphans() {
    if (!existsSync("/run/netns")) return;
    for (const name of readdirSync("/run/netns")) {
        const m = /^vt(\d+)[rci]\d+$/.exec(name);
        if (m && !existsSync(`/proc/${m[1]}`)) quietly(["ip", "netns", "del", name]);
    }
}

// The chains miniupnpd fills, shared with the C++ namespace tests.
const IGD_RULES = path.join(here, "..", "data", "network", "miniupnpd.nft");

let counter = 0;

export class RouterNamespaces {
    // Makes the three namespaces and starts the router's peers; on any failure what was made
    // is removed again before the error is thrown.
    static async create() {
        removeOrphans();
        const n = counter++;
        const spaces = new RouterNamespaces(`vt${process.pid}r${n}`, `vt${process.pid}c${n}`, `vt${process.pid}i${n}`);
        try {
            spaces.#link(n);
            await spaces.#startPeers();
            return spaces;
        } catch (error) {
            await spaces.close();
            throw error;
        }
    }

    constructor(router, client, internet) {
        Object.assign(this, { router, client, internet });
        this.folder = mkdtempSync(path.join(tmpdir(), "veltra-netns-"));
        this.children = [];
        // A test that dies on an exception still leaves no namespace behind.
        this.onExit = () => {
            for (const { child } of this.children) if (child.exitCode === null) child.kill("SIGKILL");
            this.#removeNamespaces();
        };
        process.on("exit", this.onExit);
    }

    #link(n) {
        const { router: r, client: c, internet: i } = this;
        const lan = `vt${process.pid}l${n}`;
        const peer = `vt${process.pid}p${n}`;
        const steps = [
            ["ip", "netns", "add", r],
            ["ip", "netns", "add", c],
            ["ip", "netns", "add", i],
            ["ip", "link", "add", lan, "type", "veth", "peer", "name", peer],
            ["ip", "link", "set", lan, "netns", r, "name", "lan0"],
            ["ip", "link", "set", peer, "netns", c, "name", "eth0"],
            ["ip", "-n", r, "addr", "add", `${ROUTER_LAN}/24`, "dev", "lan0"],
            ["ip", "-n", c, "addr", "add", `${CLIENT}/24`, "dev", "eth0"],
            ["ip", "-n", r, "link", "add", "wan0", "type", "veth", "peer", "name", "wan1"],
            ["ip", "-n", r, "link", "set", "wan1", "netns", i],
            ["ip", "-n", r, "addr", "add", `${ROUTER_EXTERNAL}/24`, "dev", "wan0"],
            ["ip", "-n", i, "addr", "add", `${INTERNET}/24`, "dev", "wan1"],
            ...[r, c, i].map((ns) => ["ip", "-n", ns, "link", "set", "lo", "up"]),
            ["ip", "-n", r, "link", "set", "lan0", "up"],
            ["ip", "-n", r, "link", "set", "wan0", "up"],
            ["ip", "-n", c, "link", "set", "eth0", "up"],
            ["ip", "-n", i, "link", "set", "wan1", "up"],
            ["ip", "-n", c, "route", "add", "default", "via", ROUTER_LAN],
            // The client's echoes to the internet namespace cross the router and come back.
            ["ip", "netns", "exec", r, "sysctl", "-qw", "net.ipv4.ip_forward=1"],
            ["ip", "-n", i, "route", "add", `${CLIENT.replace(/\d+$/, "0")}/24`, "via", ROUTER_EXTERNAL],
        ];
        for (const step of steps) {
            try {
                run(step);
            } catch (error) {
                throw new Error(`\`${step.join(" ")}\` failed: ${error.stderr ?? error.message}`);
            }
        }
    }

    // A child inside namespace `ns`, its output into `log`, ended when the namespaces go.
    #spawnIn(ns, args, log) {
        const child = spawn("ip", ["netns", "exec", ns, ...args], { stdio: ["ignore", "pipe", "pipe"] });
        let output = "";
        const keep = (chunk) => {
            output += chunk;
            if (log) writeFileSync(log, output);
        };
        child.stdout.setEncoding("utf8").on("data", keep);
        child.stderr.setEncoding("utf8").on("data", keep);
        const exited = new Promise((resolve) => child.on("exit", resolve));
        this.children.push({ child, exited });
        return { child, output: () => output };
    }

    async #waitFor(what, ready, timeoutMs = 10_000) {
        const end = Date.now() + timeoutMs;
        while (Date.now() < end) {
            if (ready()) return;
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
        throw new Error(`${what} did not start`);
    }

    async #startPeers() {
        const stunServer = path.join(here, "stun_server.mjs");
        const stun = this.#spawnIn(this.internet, [process.execPath, stunServer, INTERNET, "3478"]);
        await this.#waitFor("the STUN answerer", () => stun.output().includes("listening"));
        run(["ip", "netns", "exec", this.router, "nft", "-f", IGD_RULES]);
        const config = path.join(this.folder, "miniupnpd.conf");
        writeFileSync(
            config,
            [
                "ext_ifname=wan0",
                "listening_ip=lan0",
                "http_port=0",
                "enable_natpmp=yes",
                "enable_upnp=yes",
                "secure_mode=yes",
                "ext_perform_stun=yes",
                `ext_stun_host=${INTERNET}`,
                "uuid=3e1f4c2a-8d44-4a5e-9a47-7d2b6c1e0a12",
                "allow 1024-65535 10.231.0.0/24 1024-65535",
                "deny 0-65535 0.0.0.0/0 0-65535",
                "",
            ].join("\n"),
        );
        this.igdLog = path.join(this.folder, "miniupnpd.log");
        const pidFile = path.join(this.folder, "miniupnpd.pid");
        const igd = this.#spawnIn(this.router, [MINIUPNPD, "-d", "-f", config, "-P", pidFile], this.igdLog);
        // Ready once it listens for NAT-PMP, which comes after the STUN answer.
        await this.#waitFor("miniupnpd", () => igd.output().includes("Listening for NAT-PMP")).catch((error) => {
            throw new Error(`${error.message}:\n${igd.output()}`);
        });
    }

    igdOutput() {
        return existsSync(this.igdLog ?? "") ? readFileSync(this.igdLog, "utf8") : "";
    }

    // What miniupnpd's own UPnP client lists from the client namespace.
    upnpListing() {
        try {
            return run(["ip", "netns", "exec", this.client, "upnpc", "-i", "-l"]);
        } catch (error) {
            return `${error.stdout ?? ""}${error.stderr ?? error.message}`;
        }
    }

    #removeNamespaces() {
        for (const ns of [this.client, this.router, this.internet]) quietly(["ip", "netns", "del", ns]);
    }

    async close() {
        for (const { child } of this.children) if (child.exitCode === null) child.kill("SIGTERM");
        await Promise.all(this.children.map(({ exited }) => exited));
        this.#removeNamespaces();
        process.off("exit", this.onExit);
        rmSync(this.folder, { recursive: true, force: true });
    }
}
