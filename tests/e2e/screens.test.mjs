// The screens of the main window and the mini view, end to end against the real headless
// executable on a fresh emulated machine. Screenshots of every screen in both themes are kept
// in e2e-screens/ of the test's working folder for people to look at.

import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe } from "node:test";
import { metricsPayload, openVeltra, skipReason, testsOn } from "./harness.mjs";
import { UpdateServer } from "./update_server.mjs";

const SHOTS = path.join(process.cwd(), "e2e-screens");
const MINI_LINE = /Mini monitor: open (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}&window=mini)/;

// The stored data of every registry value with this name, in the emulated machine's file.
function registryValues(machine, name) {
    const found = [];
    const walk = (node) => {
        if (Array.isArray(node)) node.forEach(walk);
        else if (node && typeof node === "object") {
            if (node.name === name && "data" in node) found.push(node.data);
            Object.values(node).forEach(walk);
        }
    };
    walk(JSON.parse(readFileSync(path.join(machine, "machine.json"), "utf8")));
    return JSON.stringify(found);
}

describe("the screens", { skip: skipReason }, () => {
    let app;
    const test = testsOn(() => app);
    let page;
    let updates;

    before(async () => {
        updates = await new UpdateServer().start();
        app = await openVeltra({ env: updates.env() });
        page = app.page;
        mkdirSync(SHOTS, { recursive: true });
    });

    after(async () => {
        await updates?.close();
        if (!app) return;
        const end = await app.close();
        assert.deepEqual(end, { code: 0, signal: null }, "veltra stops cleanly on SIGTERM");
    });

    const button = (name) => page.getByRole("button", { name, exact: true });
    const toast = (title) => app.toast(title);

    test("first-run setup, step by step, lands on the dashboard with the choices saved", async () => {
        const card = app.setupCard();
        await card.waitFor({ timeout: 20_000 });
        await card.getByText("Welcome to Veltra").waitFor();
        await button("Get started").click();

        await card.getByText("Make it yours").waitFor();
        await card.getByRole("radio", { name: /^Light/ }).click();
        await app.waitForRoot("data-theme", "light");
        await button("Continue").click();

        await card.getByText("How often Veltra samples your PC").waitFor();
        await card.getByRole("radio", { name: /^2 s/ }).click();
        const { memoryAlertThreshold } = await app.invoke("get_settings");
        await card.getByText(`Notify when memory use stays above ${memoryAlertThreshold}%.`).waitFor();
        await button("Continue").click();

        await card.getByText("Safety and updates").waitFor();
        await card.locator(".toggle-row", { hasText: "Check for updates at start" }).locator("input").uncheck();
        await button("Continue").click();

        await card.getByText("You are all set").waitFor();
        assert.equal(await card.getByRole("img", { name: "Step 5 of 5" }).count(), 1);
        // Nothing is saved before leaving.
        assert.equal((await app.invoke("get_settings")).setupCompleted, false);
        await button("Open dashboard").click();
        await app.sidebar().waitFor();
        assert.equal(await app.currentPage(), "dashboard");
        const saved = await app.invoke("get_settings");
        assert.deepEqual(
            [saved.setupCompleted, saved.theme, saved.refreshIntervalMs, saved.autoCheckUpdates],
            [true, "light", 2000, false],
        );
    });

    test("the dashboard's rings, values and charts follow the metrics events", async () => {
        await app.goBySidebar("Dashboard");
        app.ownMetrics = true;
        const ring = page.getByRole("meter", { name: "CPU usage" });
        const cpuCard = page.locator(".stat-card", { has: ring });
        const legend = page.locator(".card", { has: page.getByRole("img", { name: "CPU and memory usage over time" }) }).locator(".chart-legend");
        const start = Date.now() + 3_600_000;
        for (const [i, cpu] of [30, 95].entries()) {
            await app.emit("metrics", metricsPayload(start + i * 1000, { cpu, mem: 60 }));
            await page.waitForFunction(([el, v]) => el.textContent.includes(`CPU: ${v}%`), [await legend.elementHandle(), cpu]);
            assert.equal(await ring.getAttribute("aria-valuenow"), String(cpu));
            assert.equal(await cpuCard.locator(".stat-value").textContent(), `${cpu}%`);
        }
        assert.match(await ring.getAttribute("class"), /ring-crit/, "95% is critical");
        // The snapshot has no GPU and no disk: the cards say so instead of guessing.
        const gpuCard = page.locator(".stat-card", { has: page.getByRole("meter", { name: "GPU usage" }) });
        assert.equal(await gpuCard.locator(".stat-value").textContent(), "Unavailable");
        assert.equal(await gpuCard.locator(".stat-sub").textContent(), "No GPU counters");
        assert.equal(await page.locator(".core").count(), 2);
        assert.equal(await page.locator(".core").first().getAttribute("title"), "Logical processor 0: 95%");
        app.ownMetrics = false;
    });

    test("a setting changed on the Settings screen survives a reload", async () => {
        await app.goBySidebar("Settings");
        const frosted = page.getByRole("radiogroup", { name: "Glass" }).getByRole("radio", { name: "Frosted" });
        await frosted.click();
        await app.waitForRoot("data-glass", "frosted");
        await page.waitForFunction(async () => (await window.__veltra.invoke("get_settings")).glass === "frosted");
        await page.getByRole("radio", { name: "Teal" }).click();
        await app.waitForRoot("data-accent", "teal");
        await page.reload();
        await app.goBySidebar("Settings");
        await page.getByRole("radiogroup", { name: "Glass" }).getByRole("radio", { name: "Frosted", checked: true }).waitFor();
        assert.equal(await page.getByRole("radio", { name: "Teal" }).getAttribute("aria-checked"), "true");
        assert.equal(await app.root("data-accent"), "teal");
        // The theme chosen in setup is still there too: every save sends the whole record.
        assert.equal((await app.invoke("get_settings")).theme, "light");
    });

    test("a tweak found through the palette shows in Activity History and is undone from Changes", async () => {
        const before = registryValues(app.machine, "ShowTaskViewButton");
        await page.keyboard.press("Control+k");
        const palette = page.getByRole("dialog", { name: "Search Veltra" });
        await palette.getByRole("combobox").fill("task view");
        const entry = palette.getByRole("option", { name: /Hide the Task view button/ });
        await entry.waitFor();
        await page.keyboard.press("Enter");
        await palette.waitFor({ state: "detached" });
        assert.equal(await app.currentPage(), "tweaks");
        // The Tweaks screen is a later screen group: apply through its command.
        await app.invoke("tweak_apply", { id: "taskbar.task_view_off" });
        assert.notEqual(registryValues(app.machine, "ShowTaskViewButton"), before, "the tweak changed the machine");

        await app.goBySidebar("Activity History");
        const row = page.locator("tr", { hasText: "Hide the Task view button" });
        await row.waitFor();
        assert.equal(await row.locator(".badge").last().textContent(), "Active");
        await button("Restore all changes (1)").waitFor();
        await row.getByRole("button", { name: "Undo" }).click();
        await toast("Undone: ").waitFor();
        await page.getByText("No active changes. Your system is in the state Veltra found it.").waitFor();
        assert.equal(registryValues(app.machine, "ShowTaskViewButton"), before, "undo restored the machine's value");

        await page.getByRole("checkbox", { name: "Include undone and expired" }).check();
        await page.locator("tr", { hasText: "Hide the Task view button" }).getByText("Undone").waitFor();
        assert.equal(await page.getByRole("button", { name: "Undo" }).count(), 0);

        await page.getByRole("tab", { name: "Activity log" }).click();
        await page.locator("tr", { hasText: "Hide the Task view button" }).first().waitFor();
        await page.getByRole("combobox", { name: "Filter by category" }).selectOption("settings");
        await page.locator("tr", { hasText: "Hide the Task view button" }).first().waitFor({ state: "detached" });
    });

    test("restore all undoes every active change", async () => {
        const before = registryValues(app.machine, "ShowTaskViewButton");
        await app.invoke("tweak_apply", { id: "taskbar.task_view_off" });
        await app.invoke("tweak_apply", { id: "taskbar.search_icon_only" });
        await app.goBySidebar("Dashboard");
        await app.goBySidebar("Activity History");
        await button("Restore all changes (2)").click();
        const dialog = page.getByRole("dialog", { name: "Restore all changes?" });
        await dialog.getByText("Veltra will undo all 2 active change(s)").waitFor();
        await dialog.getByRole("button", { name: "Restore all" }).click();
        await toast("2 change(s) restored").waitFor();
        await button("Restore all changes (0)").waitFor();
        assert.equal(registryValues(app.machine, "ShowTaskViewButton"), before);
        assert.deepEqual(await app.invoke("journal_list", { activeOnly: true }), []);
    });

    // Opens the mini monitor and its view at the newest address printed for it. The view's
    // calls are kept in `calls`.
    const openMini = async (calls = []) => {
        const printed = app.veltra.output().match(new RegExp(MINI_LINE, "g"))?.length ?? 0;
        await app.invoke("mini_monitor_set", { open: true });
        const line = await (async () => {
            for (let i = 0; i < 50; i++) {
                const lines = app.veltra.output().match(new RegExp(MINI_LINE, "g")) ?? [];
                if (lines.length > printed) return MINI_LINE.exec(lines.at(-1))[1];
                await new Promise((r) => setTimeout(r, 100));
            }
            throw new Error("no mini monitor address printed");
        })();
        const mini = await app.context.newPage();
        await mini.routeWebSocket(/\/ipc/, (ws) => {
            const server = ws.connectToServer();
            ws.onMessage((message) => {
                const call = typeof message === "string" ? JSON.parse(message) : null;
                if (call?.cmd) calls.push(call.cmd);
                server.send(message);
            });
        });
        await mini.setViewportSize({ width: 240, height: 150 });
        await mini.goto(line);
        return mini;
    };

    test("the mini view shows its three rows and the network line, and closes itself", async () => {
        const mini = await openMini();
        const rows = mini.locator(".mini-row");
        await rows.first().waitFor();
        assert.deepEqual(await rows.locator("span:first-child").allTextContents(), ["CPU", "GPU", "RAM"]);
        await mini.locator(".mini-net").waitFor();
        // The real monitor's ticks reach this window too.
        await mini.waitForFunction(() => /\d+%/.test(document.querySelector(".mini-row b").textContent), null, { timeout: 15_000 });
        writeFileSync(path.join(SHOTS, "mini.png"), await mini.screenshot({ animations: "disabled" }));
        await mini.hover(".mini");
        await mini.getByRole("button", { name: "Close mini monitor" }).click();
        await page.waitForFunction(async () => (await window.__veltra.invoke("mini_monitor_open")) === false);
        await mini.close();
    });

    test("a double click on the mini view brings the main window forward, a single press drags it", async () => {
        const calls = [];
        const mini = await openMini(calls);
        await mini.locator(".mini-net").waitFor();
        const box = await mini.locator(".mini-net").boundingBox();
        const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
        const settle = async (cmd, count) => {
            for (let i = 0; i < 50 && calls.filter((c) => c === cmd).length < count; i++) await mini.waitForTimeout(100);
        };
        const windowCalls = () => calls.filter((c) => c === "show_veltra" || c.startsWith("plugin:window|"));

        await mini.mouse.click(x, y);
        await settle("plugin:window|start_dragging", 1);
        await mini.waitForTimeout(600);
        assert.deepEqual(windowCalls(), ["plugin:window|start_dragging"], "a single press drags");

        calls.length = 0;
        await mini.mouse.dblclick(x, y);
        await settle("show_veltra", 1);
        await mini.waitForTimeout(300);
        // The first press still drags; the second brings the main window forward instead.
        assert.deepEqual(windowCalls(), ["plugin:window|start_dragging", "show_veltra"]);
        await app.invoke("mini_monitor_set", { open: false });
        await mini.close();
    });

    test("the Update Center shows the release its update server offers, and what a failing server means", async () => {
        await app.goBySidebar("Update Center");
        const info = await app.invoke("app_info");
        assert.deepEqual(info.updateEndpoints, [updates.endpoint]);
        await page.getByText("Installed version").waitFor();
        assert.equal(await page.locator(".stat-value").first().textContent(), info.version);
        assert.equal(await page.getByText("The update signing key is missing or invalid").count(), 0);
        const check = button("Check for updates");
        const notice = (text) => page.locator(".notice", { hasText: text });

        // A server that answers with an error status: the client's text as the page maps it.
        updates.fail(500);
        await check.click();
        await notice("No published Veltra release was found on the update server yet, or the server could not be reached. Try again later.").waitFor();
        let state = await app.invoke("updater_state");
        assert.equal(state.latestSeen, null);
        assert.match(state.lastError, /^No published Veltra release was found/);
        await page.locator(".stat-value", { hasText: "Not checked" }).waitFor();

        // A signed manifest of a newer release: the screen offers it.
        const asked = updates.requests;
        updates.offer({ version: "99.1.0", notes: "Faster rings.\nFewer wake-ups.", date: "2026-01-02T03:04:05Z" });
        await check.click();
        await page.locator(".stat-value", { hasText: "99.1.0" }).waitFor();
        await page.getByText("Update available").first().waitFor();
        await page.getByText("Veltra 99.1.0").first().waitFor();
        await page.getByText(`Current ${info.version}`).first().waitFor();
        await page.locator(".notes", { hasText: "Faster rings." }).waitFor();
        assert.equal(await button("Download & install").isEnabled(), true);
        assert.ok(updates.requests > asked, "the check asked the test's own server");
        state = await app.invoke("updater_state");
        assert.equal(state.latestSeen, "99.1.0");
        assert.equal(state.lastError, null);
        writeFileSync(path.join(SHOTS, "updates-available.png"), await app.still());
    });

    test("screenshots of each screen in both themes", async () => {
        await app.shootScreens(SHOTS, ["dashboard", "settings", "activity", "updates"], {
            afterTheme: async (theme) => {
                await page.keyboard.press("Control+k");
                await page.getByRole("dialog", { name: "Search Veltra" }).waitFor();
                writeFileSync(path.join(SHOTS, `palette-${theme}.png`), await app.still());
                await page.keyboard.press("Escape");
                await app.saveSettings({ setupCompleted: false });
                await app.setupCard().waitFor();
                writeFileSync(path.join(SHOTS, `setup-${theme}.png`), await app.still());
                await button("Skip setup").click();
                await app.sidebar().waitFor();
            },
        });
        assert.deepEqual(app.errors, []);
    });
});
