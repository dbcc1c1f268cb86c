// The bridge against the real back end: the headless executable in a fresh emulated machine,
// opened in Debian's Chromium through playwright-core. Run by ctest, which passes VELTRA_EXE
// and VELTRA_CHROMIUM; by hand: VELTRA_EXE=build/x/veltra node --test tests/e2e/

import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import { CHROMIUM_FLAGS, chromiumPath, exe, skipReason as skip, startVeltra } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// playwright-core is a dev dependency of the page, so it lives in web/node_modules.
const require = createRequire(path.join(here, "..", "..", "web", "package.json"));

// One request on a fresh connection; its status, 101 for an accepted WebSocket upgrade.
function status(port, { path: target = "/", headers = {}, upgrade = false } = {}) {
    const all = { ...headers };
    if (upgrade) {
        Object.assign(all, {
            Connection: "Upgrade",
            Upgrade: "websocket",
            "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
            "Sec-WebSocket-Version": "13",
        });
    }
    return new Promise((resolve, reject) => {
        const req = http.request({ host: "127.0.0.1", port, path: target, headers: all, agent: false });
        req.on("upgrade", (res, socket) => {
            socket.destroy();
            resolve(res.statusCode);
        });
        req.on("response", (res) => {
            res.resume();
            resolve(res.statusCode);
        });
        req.on("error", reject);
        req.end();
    });
}

describe("the page in Chromium against the real back end", { skip }, () => {
    let machine;
    let veltra;
    let port;
    let browser;
    let context;
    let page;
    const pageErrors = [];

    before(async () => {
        assert.ok(exe, "set VELTRA_EXE to the veltra executable");
        machine = mkdtempSync(path.join(tmpdir(), "veltra-e2e-"));
        veltra = startVeltra(machine);
        const started = await veltra.address;
        port = started.port;

        const { chromium } = require("playwright-core");
        browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: CHROMIUM_FLAGS });
        context = await browser.newContext();
        page = await context.newPage();
        page.on("pageerror", (error) => pageErrors.push(String(error)));
        page.on("console", (message) => {
            if (message.type() === "error") pageErrors.push(message.text());
        });
        await page.goto(started.address);
    });

    after(async () => {
        await browser?.close();
        if (veltra) {
            veltra.child.kill("SIGTERM");
            const end = await veltra.exited;
            assert.deepEqual(end, { code: 0, signal: null }, "veltra stops cleanly on SIGTERM");
        }
        if (machine) rmSync(machine, { recursive: true, force: true });
    });

    test("the one-time address becomes a clean URL and an HttpOnly, SameSite=Strict cookie", async () => {
        assert.equal(new URL(page.url()).search, "?window=main");
        const cookies = await context.cookies();
        assert.equal(cookies.length, 1);
        assert.equal(cookies[0].name, "veltra_main");
        assert.equal(cookies[0].httpOnly, true);
        assert.equal(cookies[0].sameSite, "Strict");
        assert.equal(await page.evaluate(() => document.cookie), "");
    });

    test("the page's client answers app_info and the frame shows its version", async () => {
        const info = await page.evaluate(() => window.__veltra.invoke("app_info"));
        assert.equal(info.version, "1.2.3");
        assert.equal(info.elevated, false);
        assert.ok(info.windowsBuild >= 22000, `a fresh machine is Windows 11, got ${info.windowsBuild}`);
        assert.ok(info.dataDir.startsWith(machine), info.dataDir);
        assert.ok(info.dataDir.endsWith("com.veltra.desktop"), info.dataDir);
        assert.ok(Array.isArray(info.updateEndpoints));
        // A fresh machine shows the setup; once it is done the sidebar names the version.
        await page.getByRole("button", { name: "Skip setup" }).click({ timeout: 20_000 });
        await page.getByText("Version 1.2.3").waitFor({ timeout: 10_000 });
        assert.deepEqual(pageErrors, [], "the page runs under its policy without errors");
    });

    test("update_settings through the page's client answers and emits the settings event", async () => {
        const seen = await page.evaluate(async () => {
            const veltra = window.__veltra;
            let received;
            const event = new Promise((resolve) => (received = resolve));
            const stop = await veltra.listen("settings", (payload) => received(payload));
            const current = await veltra.invoke("get_settings");
            const wanted = { ...current, theme: current.theme === "dark" ? "light" : "dark" };
            const reply = await veltra.invoke("update_settings", { settings: wanted });
            const timeout = new Promise((_, reject) =>
                setTimeout(() => reject(new Error("no settings event within 10 s")), 10_000),
            );
            const payload = await Promise.race([event, timeout]);
            stop();
            return { wanted, reply, payload, after: await veltra.invoke("get_settings") };
        });
        assert.equal(seen.reply.theme, seen.wanted.theme);
        assert.deepEqual(seen.payload, seen.reply);
        assert.deepEqual(seen.after, seen.reply);

        // A refused call comes back as the client's error, not as a hang.
        const refused = await page.evaluate(() =>
            window.__veltra.invoke("update_settings", {}).then(
                () => null,
                (error) => error,
            ),
        );
        assert.match(String(refused), /missing required key settings/);
    });

    test("requests without the cookie, from a foreign Origin or with another Host get 403", async () => {
        const [{ name, value }] = await context.cookies();
        const cookie = `${name}=${value}`;
        const host = `127.0.0.1:${port}`;
        const origin = `http://${host}`;
        const foreign = "http://evil.example";
        const cases = [
            { name: "page with the cookie", expected: 200, headers: { Cookie: cookie } },
            { name: "page without a cookie", expected: 403, headers: {} },
            { name: "page with a made-up cookie", expected: 403, headers: { Cookie: `${name}=${"a".repeat(64)}` } },
            { name: "page for another Host", expected: 403, headers: { Cookie: cookie, Host: "evil.example" } },
            { name: "page for localhost", expected: 403, headers: { Cookie: cookie, Host: `localhost:${port}` } },
            { name: "page from another local page", expected: 403, headers: { Cookie: cookie, Origin: "http://127.0.0.1:1" } },
            { name: "socket with cookie and Origin", expected: 101, upgrade: true, headers: { Cookie: cookie, Origin: origin } },
            { name: "socket without a cookie", expected: 403, upgrade: true, headers: { Origin: origin } },
            { name: "socket from a foreign Origin", expected: 403, upgrade: true, headers: { Cookie: cookie, Origin: foreign } },
            { name: "socket without Origin", expected: 403, upgrade: true, headers: { Cookie: cookie } },
            {
                name: "socket for another Host",
                expected: 403,
                upgrade: true,
                headers: { Cookie: cookie, Origin: origin, Host: "evil.example" },
            },
        ];
        for (const c of cases) {
            const target = c.upgrade ? "/ipc" : "/";
            const got = await status(port, { path: target, headers: c.headers, upgrade: c.upgrade });
            assert.equal(got, c.expected, c.name);
        }
    });
});
