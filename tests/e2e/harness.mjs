// The page's end-to-end helpers: the real headless executable on a fresh emulated machine,
// Debian's Chromium through playwright-core (from web/node_modules), and steps that read like
// what a user does. VELTRA_EXE and VELTRA_CHROMIUM come from ctest.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { accessSync, chmodSync, constants, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, "..", "..", "web", "package.json"));

export const CHROMIUM_FLAGS = [
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    // Even with the switches above it looks up Google's hosts; the page needs no name resolved.
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
];
const ADDRESS_LINE = /Veltra is running\. Open (http:\/\/127\.0\.0\.1:(\d+)\/\?token=[0-9a-f]{64}&window=main)/;

function findOnPath(name) {
    for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
        const candidate = path.join(dir, name);
        try {
            accessSync(candidate, constants.X_OK);
            return candidate;
        } catch {
            // not here
        }
    }
    return null;
}

export const chromiumPath = process.env.VELTRA_CHROMIUM || findOnPath("chromium");
export const exe = process.env.VELTRA_EXE;
export const skipReason = chromiumPath ? false : "chromium not found on PATH: install Debian's chromium package to run this test";

// An update endpoint on loopback where nothing listens: a Veltra under test never asks the
// release server unless a test names its own. Nor does it search this machine's network for a
// router: the suites inside namespaces of their own clear VELTRA_TEST_ROUTER to find theirs.
const TEST_DEFAULTS = {
    VELTRA_TEST_MODE: "1",
    VELTRA_TEST_UPDATE_ENDPOINT: "http://127.0.0.1:9/latest.json",
    VELTRA_TEST_ROUTER: "off",
};

// The executable with its own machine folder, until it prints its one-time address. `extraEnv`
// adds to or replaces the environment it gets; `netns` runs it inside that network namespace.
export function startVeltra(machine, extraEnv = {}, netns = null) {
    // Headless even where a display exists: the browser is the window here.
    const env = { ...process.env, ...TEST_DEFAULTS, VELTRA_MACHINE: machine, VELTRA_HEADLESS: "1", ...extraEnv };
    delete env.VELTRA_PORT;
    delete env.VELTRA_FAULT_POINT;
    // `ip netns exec` execs the program itself, so the child's pid is Veltra's.
    const [program, args] = netns ? ["ip", ["netns", "exec", netns, exe]] : [exe, []];
    const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "inherit"] });
    let output = "";
    const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
    const address = new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no address within 60 s:\n${output}`)), 60_000);
        child.stdout.setEncoding("utf8");
        child.stdout.on("data", (chunk) => {
            output += chunk;
            const m = ADDRESS_LINE.exec(output);
            if (m) {
                clearTimeout(timer);
                resolve({ address: m[1], port: Number(m[2]) });
            }
        });
        child.on("error", (error) => {
            clearTimeout(timer);
            reject(error);
        });
        exited.then(({ code, signal }) => {
            clearTimeout(timer);
            reject(new Error(`veltra ended (${code ?? signal}) before printing its address:\n${output}`));
        });
    });
    return { child, address, exited, output: () => output };
}

// A "metrics" event as the monitor sends it, at time `t` (Unix ms).
export function metricsPayload(t, { cpu = 20, mem = 50, rx = 1000, tx = 500 } = {}) {
    return {
        timestamp: t,
        cpu: { brand: "Test CPU", usagePercent: cpu, perCore: [cpu, cpu / 2], currentMhz: 3000, baseMhz: 3000, temperatureC: null },
        memory: {
            total: 8 * 2 ** 30,
            used: 4 * 2 ** 30,
            available: 4 * 2 ** 30,
            usagePercent: mem,
            commitUsed: 2 ** 30,
            commitLimit: 4 * 2 ** 30,
            swapTotal: 0,
            swapUsed: 0,
        },
        gpus: [],
        disks: [],
        diskIo: { readBps: 0, writeBps: 0, busyPercent: null },
        network: { rxBps: rx, txBps: tx, interfaces: [] },
        pageReadsPerSec: null,
        thermalZones: [],
        uptimeSecs: 100,
        processCount: 10,
        topCpu: [],
        topMemory: [],
    };
}

// Chromium inside network namespace `netns`, where only that namespace's loopback holds Veltra.
function chromiumIn(netns, folder) {
    const wrapper = path.join(folder, "chromium-in-netns");
    writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec '${netns}' '${chromiumPath}' "$@"\n`);
    chmodSync(wrapper, 0o700);
    return wrapper;
}

// One Veltra with one browser tab on it. `inject` lets the test push events into the page's
// real connection, beside those the back end sends. `env` is added to the executable's;
// with `netns` both Veltra and the browser run inside that network namespace.
export async function openVeltra({ viewport = { width: 1280, height: 820 }, env = {}, netns = null } = {}) {
    assert.ok(exe, "set VELTRA_EXE to the veltra executable");
    const machine = mkdtempSync(path.join(tmpdir(), "veltra-e2e-"));
    const veltra = startVeltra(machine, env, netns);
    const started = await veltra.address;
    const { chromium } = require("playwright-core");
    const executablePath = netns ? chromiumIn(netns, machine) : chromiumPath;
    const browser = await chromium.launch({ executablePath, headless: true, args: CHROMIUM_FLAGS });
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    page.on("console", (message) => {
        if (message.type() === "error") errors.push(message.text());
    });
    const sockets = [];
    const app = new App({ machine, veltra, port: started.port, browser, context, page, errors, sockets });
    await page.routeWebSocket(/\/ipc/, (ws) => {
        const server = ws.connectToServer();
        // A test may set `app.changeCall(call)` and `app.changeAnswer(cmd, answer)` to change
        // what passes; unset, messages pass as they are.
        const pending = new Map();
        server.onMessage((message) => {
            if (app.ownMetrics && typeof message === "string" && message.includes('"event":"metrics"')) return;
            const answer = pending.size > 0 && app.changeAnswer ? JSON.parse(message) : null;
            if (!answer || !pending.has(answer.id)) return ws.send(message);
            const cmd = pending.get(answer.id);
            pending.delete(answer.id);
            ws.send(JSON.stringify(app.changeAnswer(cmd, answer)));
        });
        // The page's calls: kept for the test to read. A dialog call the test has chosen a file
        // for carries it on as `testPath`, which the back end in test mode answers with, as if
        // the user had picked it in the native dialog.
        ws.onMessage((message) => {
            const call = typeof message === "string" ? JSON.parse(message) : null;
            if (call?.cmd) app.calls.push(call);
            const picked = call && app.dialogPicks[call.cmd];
            if (picked !== undefined) return server.send(JSON.stringify({ ...call, args: { ...call.args, testPath: picked } }));
            if (!call || (!app.changeCall && !app.changeAnswer)) return server.send(message);
            if (app.changeAnswer) pending.set(call.id, call.cmd);
            server.send(JSON.stringify(app.changeCall ? app.changeCall(call) : call));
        });
        sockets.push(ws);
    });
    await page.goto(started.address);
    return app;
}

// `test` whose failures carry what the screen of `app()` showed at that moment.
export function testsOn(app) {
    return (name, ...rest) => {
        const body = rest.pop();
        return test(name, ...rest, async (...args) => {
            try {
                await body(...args);
            } catch (error) {
                const seen = app() ? await app().describe() : "no app";
                if (error instanceof Error) error.message += `\nThe screen then: ${seen}`;
                throw error;
            }
        });
    };
}

export class App {
    constructor(parts) {
        Object.assign(this, parts);
        // While true the back end's own "metrics" events are held back, so a test's own are the
        // only ones the page sees.
        this.ownMetrics = false;
        this.calls = [];
        this.changeCall = null;
        this.changeAnswer = null;
        // Command name → the file (a path on this machine) the user picks in its dialog.
        this.dialogPicks = {};
    }

    async close() {
        await this.browser?.close();
        this.veltra.child.kill("SIGTERM");
        const end = await this.veltra.exited;
        rmSync(this.machine, { recursive: true, force: true });
        return end;
    }

    // What the screen shows and what the page last asked, for a failing test's message.
    async describe() {
        const screen = await this.page
            .evaluate(() => ({
                dialogs: [...document.querySelectorAll('[role="dialog"]')].map((d) => d.innerText.slice(0, 400)),
                toasts: [...document.querySelectorAll(".toast:not([aria-hidden])")].map((t) => t.innerText),
                focused: document.activeElement === document.body ? "body" : (document.activeElement?.outerHTML.slice(0, 200) ?? null),
                heading: document.querySelector(".content h1")?.textContent ?? null,
            }))
            .catch((error) => ({ unreadable: String(error) }));
        const calls = this.calls.slice(-10).map((c) => `${c.cmd} ${JSON.stringify(c.args ?? {}).slice(0, 160)}`);
        return JSON.stringify({ ...screen, calls, pageErrors: this.errors.slice(-5) }, null, 2);
    }

    // A toast that holds `text`; not the fading copy a dismissed toast leaves for a moment.
    toast(text) {
        return this.page.locator(".toast:not([aria-hidden])", { hasText: text });
    }

    invoke(cmd, args = {}) {
        return this.page.evaluate(([c, a]) => window.__veltra.invoke(c, a), [cmd, args]);
    }

    // Pushes an event to the page as if the back end had sent it.
    async emit(event, payload) {
        assert.ok(this.sockets.length > 0, "the page has no connection yet");
        this.sockets[this.sockets.length - 1].send(JSON.stringify({ event, payload }));
    }

    setupCard() {
        return this.page.getByRole("region", { name: "First-run setup" });
    }

    async finishSetup() {
        await this.setupCard().waitFor({ timeout: 20_000 });
        await this.page.getByRole("button", { name: "Skip setup" }).click();
        await this.sidebar().waitFor();
    }

    sidebar() {
        return this.page.getByRole("navigation", { name: "Main navigation" });
    }

    async currentPage() {
        return this.page.locator(".content").getAttribute("data-page");
    }

    async heading() {
        return (await this.page.locator(".content h1").first().textContent()).trim();
    }

    async goBySidebar(label) {
        await this.sidebar().getByRole("button", { name: label, exact: true }).click();
        await this.page.locator(".nav-item.active", { hasText: label }).waitFor();
    }

    async goByPalette(label) {
        await this.page.keyboard.press("Control+k");
        const palette = this.page.getByRole("dialog", { name: "Search Veltra" });
        await palette.waitFor();
        await palette.getByRole("combobox").fill(label);
        await palette.locator(".palette-item", { has: this.page.getByText(label, { exact: true }) }).click();
        await palette.waitFor({ state: "detached" });
    }

    async saveSettings(changes) {
        const current = await this.invoke("get_settings");
        return this.invoke("update_settings", { settings: { ...current, ...changes } });
    }

    root(attribute) {
        return this.page.evaluate((a) => document.documentElement.getAttribute(a), attribute);
    }

    async waitForRoot(attribute, value) {
        await this.page.waitForFunction(
            ([a, v]) => document.documentElement.getAttribute(a) === v,
            [attribute, value],
            { timeout: 10_000 },
        );
    }

    // Opens screen `id` from the sidebar and waits until it shows.
    async openScreen(id) {
        await this.page.locator(`.nav-item[data-page="${id}"]`).click();
        await this.page.locator(`.content[data-page="${id}"]`).waitFor();
    }

    // A picture of each of `screens` in each theme, as `{prefix}{id}-{theme}.png` in `folder`.
    // `ready(id)` waits for what a screen loads; `afterTheme(theme)` takes more in that theme.
    async shootScreens(folder, screens, { prefix = "", ready = async () => {}, afterTheme = async () => {} } = {}) {
        for (const theme of ["dark", "light"]) {
            await this.saveSettings({ theme, motion: "reduced" });
            await this.waitForRoot("data-theme", theme);
            for (const id of screens) {
                await this.openScreen(id);
                await ready(id);
                writeFileSync(path.join(folder, `${prefix}${id}-${theme}.png`), await this.still());
            }
            await afterTheme(theme);
        }
    }

    // A still picture: no animation, no caret, after the view transition has settled.
    async still() {
        await this.page.waitForTimeout(450);
        return this.page.screenshot({ animations: "disabled", caret: "hide" });
    }
}
