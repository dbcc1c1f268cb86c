// The page's frame end to end: setup gate, navigation, live charts and the look settings,
// against the real headless executable on a fresh emulated machine.

import assert from "node:assert/strict";
import { after, before, describe } from "node:test";
import { metricsPayload, openVeltra, skipReason, testsOn } from "./harness.mjs";

const PAGES = [
    ["dashboard", "Dashboard"],
    ["optimizer", "PC Optimizer"],
    ["tweaks", "Windows Tweaks"],
    ["memory", "RAM Manager"],
    ["gaming", "Gaming Mode"],
    ["pc", "My PC"],
    ["analysis", "Performance Analysis"],
    ["processes", "Process Manager"],
    ["network", "Network"],
    ["ports", "Open Ports"],
    ["updates", "Update Center"],
    ["activity", "Activity History"],
    ["settings", "Settings"],
];

describe("the page's frame", { skip: skipReason }, () => {
    let app;
    const test = testsOn(() => app);

    before(async () => {
        app = await openVeltra();
    });

    after(async () => {
        if (!app) return;
        const end = await app.close();
        assert.deepEqual(end, { code: 0, signal: null }, "veltra stops cleanly on SIGTERM");
    });

    test("a fresh machine shows the setup gate in place of sidebar and content", async () => {
        await app.setupCard().waitFor({ timeout: 20_000 });
        assert.equal(await app.sidebar().count(), 0);
        assert.equal(await app.page.locator(".search-pill").count(), 0);
        assert.equal(await app.page.locator(".titlebar-title").textContent(), "Veltra");
        // The shortcut is off during setup.
        await app.page.keyboard.press("Control+k");
        assert.equal(await app.page.getByRole("dialog", { name: "Search Veltra" }).count(), 0);

        await app.finishSetup();
        assert.equal((await app.invoke("get_settings")).setupCompleted, true);
        assert.equal(await app.currentPage(), "dashboard");
    });

    test("every page of the registry is reachable from the sidebar and from Ctrl+K", async () => {
        for (const [id, label] of [...PAGES.slice(1), PAGES[0]]) {
            await app.goBySidebar(label);
            assert.equal(await app.currentPage(), id, `sidebar: ${label}`);
            assert.equal(await app.heading(), label);
            assert.equal(await app.page.locator(".nav-item[aria-current=page]").getAttribute("data-page"), id);
        }
        for (const [id, label] of PAGES.toReversed()) {
            await app.goByPalette(label);
            assert.equal(await app.currentPage(), id, `palette: ${label}`);
        }
        // Ctrl+Shift+K toggles too; Ctrl+Alt+K does not.
        await app.page.keyboard.press("Control+Shift+K");
        await app.page.getByRole("dialog", { name: "Search Veltra" }).waitFor();
        await app.page.keyboard.press("Control+Shift+K");
        await app.page.getByRole("dialog", { name: "Search Veltra" }).waitFor({ state: "detached" });
        await app.page.keyboard.press("Control+Alt+k");
        assert.equal(await app.page.getByRole("dialog", { name: "Search Veltra" }).count(), 0);
        assert.deepEqual(app.errors, []);
    });

    // A fresh start of the page: its other screens have not been fetched yet.
    const reopen = async () => {
        await app.page.goto(`${new URL(app.page.url()).origin}/?window=main`);
        await app.page.locator('.content[data-page="dashboard"] .stat-card').first().waitFor();
    };
    const entrances = () =>
        app.page.evaluate(() => document.getAnimations().filter((a) => a.animationName === "focus-in").length);

    test("the screen the app opens on stands at once; a screen gone to enters", async () => {
        await reopen();
        assert.equal(await entrances(), 0, "no entrance at the start");
        // Asking again for the screen already shown neither moves it nor plays the entrance.
        await app.goBySidebar("Dashboard");
        assert.equal(await entrances(), 0, "no entrance for the screen already shown");
        await app.goBySidebar("My PC");
        await app.page.locator(".content h1", { hasText: "My PC" }).waitFor();
        assert.ok((await entrances()) > 0, "the entrance plays on the way to a screen");
    });

    test("a screen whose code came on demand keeps what the user entered when the frame renders again", async () => {
        // Whether React shows the screen through its lazy wrapper depends on when the code
        // arrives; a few fresh starts give both ways their chance.
        for (let visit = 0; visit < 3; visit++) {
            await reopen();
            await app.goBySidebar("Windows Tweaks");
            const search = app.page.getByRole("textbox", { name: "Search tweaks" });
            await search.fill("power");
            // A settings change renders the whole frame again; the screen must not be mounted anew.
            const { accent } = await app.invoke("get_settings");
            const other = accent === "teal" ? "blue" : "teal";
            await app.saveSettings({ accent: other });
            await app.waitForRoot("data-accent", other);
            assert.equal(await search.inputValue(), "power", `visit ${visit + 1}`);
        }
        assert.deepEqual(app.errors, []);
    });

    test("live charts draw the metrics events they receive, through a backwards clock step", async () => {
        await app.goBySidebar("Dashboard");
        const chart = app.page.getByRole("img", { name: "CPU and memory usage over time" });
        const card = app.page.locator(".card", { has: chart });
        await chart.waitFor();
        const lines = card.locator("path.chart-line");
        const legend = card.locator(".chart-legend");
        if ((await app.invoke("get_snapshot")) !== null) {
            // The monitor runs: its own ticks draw the lines.
            await lines.first().waitFor({ timeout: 15_000 });
            assert.match(await legend.textContent(), /CPU: \d+%/);
        } else {
            assert.equal(await card.locator(".chart-empty").count(), 1, "no monitor sample yet: the chart waits for data");
        }

        // From here on only the test's own events reach the page.
        app.ownMetrics = true;
        const start = Date.now() + 3_600_000; // later than any real tick so far
        for (let i = 0; i < 5; i++) await app.emit("metrics", metricsPayload(start + i * 1000, { cpu: 10 + i * 10 }));
        await app.page.waitForFunction((el) => el.textContent.includes("CPU: 50%"), await legend.elementHandle());
        assert.equal(await lines.count(), 2, "a line each for CPU and memory");
        const d = await lines.first().getAttribute("d");
        assert.match(d, /^M[\d.]+,[\d.]+(L[\d.]+,[\d.]+)+/);
        assert.equal(await card.locator(".chart-empty").count(), 0);
        assert.match(await legend.textContent(), /CPU: 50%.*Memory: 50%/);

        // The wall clock steps back two hours: the chart starts again and keeps moving.
        await app.emit("metrics", metricsPayload(start - 7_200_000, { cpu: 77 }));
        await app.page.waitForFunction(
            (el) => el.textContent.includes("CPU: 77%"),
            await legend.elementHandle(),
        );
        await app.emit("metrics", metricsPayload(start - 7_199_000, { cpu: 88 }));
        await app.page.waitForFunction(
            (el) => el.textContent.includes("CPU: 88%"),
            await legend.elementHandle(),
        );
        assert.match(await lines.first().getAttribute("d"), /^M0\.0,[\d.]+L600\.0,[\d.]+$/);

        // The hover read-out names the nearest sample.
        const box = await chart.boundingBox();
        await app.page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
        await card.locator(".chart-tip").waitFor();
        assert.match(await card.locator(".chart-tip").textContent(), /CPU 88%/);
        await app.page.mouse.move(0, 0);
        app.ownMetrics = false;
    });

    test("theme, accent and glass settings change the page's look", async () => {
        // Live ticks would change the picture between two screenshots: hold them back.
        app.ownMetrics = true;
        await app.goBySidebar("Dashboard");
        await app.saveSettings({ theme: "dark", accent: "violet", glass: "regular", motion: "reduced" });
        await app.waitForRoot("data-motion", "reduced");
        const changes = [
            ["theme", { theme: "light" }, "data-theme", "light"],
            ["accent", { accent: "orange" }, "data-accent", "orange"],
            ["glass", { glass: "frosted" }, "data-glass", "frosted"],
            ["backdrop", { backdrop: "solid" }, "data-backdrop", "solid"],
        ];
        for (const [name, change, attribute, value] of changes) {
            // Glass shows on the thick panels: compare with the palette open.
            if (name === "glass") await app.page.keyboard.press("Control+k");
            const before = await app.still();
            await app.saveSettings(change);
            await app.waitForRoot(attribute, value);
            const after = await app.still();
            assert.notDeepEqual(before, after, `${name} changes the picture`);
            if (name === "glass") await app.page.keyboard.press("Escape");
        }
        const accent = await app.page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--accent").trim());
        assert.equal(accent, "#b04a0a", "the light theme's orange accent");
        // The same settings again give the same picture.
        const once = await app.still();
        await app.saveSettings({});
        assert.deepEqual(await app.still(), once);
        app.ownMetrics = false;
    });

    test("a press on the title bar drags the window, a double click maximises it", async () => {
        const windowCalls = () => app.calls.map((c) => c.cmd).filter((cmd) => cmd.startsWith("plugin:window|"));
        const settle = async (count) => {
            for (let i = 0; i < 50 && windowCalls().length < count; i++) await app.page.waitForTimeout(100);
            await app.page.waitForTimeout(300);
        };
        // Left of the search pill, on the bar itself.
        const box = await app.page.locator(".titlebar").boundingBox();
        const [x, y] = [box.x + 120, box.y + box.height / 2];
        app.calls.length = 0;
        await app.page.mouse.click(x, y);
        await settle(1);
        assert.deepEqual(windowCalls(), ["plugin:window|start_dragging"]);
        await app.page.waitForTimeout(600);
        app.calls.length = 0;
        await app.page.mouse.dblclick(x, y);
        await settle(2);
        assert.deepEqual(windowCalls(), ["plugin:window|start_dragging", "plugin:window|internal_toggle_maximize"]);
    });

    test("the keyboard: one Tab stop per choice group, arrows and Home/End choose, accent rings on switches and check boxes", async () => {
        const { page } = app;
        const focused = () =>
            page.evaluate(() => {
                const el = document.activeElement;
                const group = el.closest("[role=tablist], [role=radiogroup]");
                return {
                    text: el.textContent.trim() || el.getAttribute("aria-label") || el.tagName,
                    group: group ? (group.getAttribute("aria-label") ?? group.getAttribute("role")) : null,
                    chosen: (el.getAttribute("aria-selected") ?? el.getAttribute("aria-checked")) === "true",
                    switch: el.getAttribute("role") === "switch",
                };
            });
        // The stops that Tab reaches after `start`, until `done` holds for one.
        const tabUntil = async (start, done) => {
            await start.focus();
            const stops = [];
            for (let i = 0; i < 90; i++) {
                await page.keyboard.press("Tab");
                stops.push(await focused());
                if (done(stops.at(-1))) return stops;
            }
            assert.fail(`Tab never reached the end: ${JSON.stringify(stops.map((s) => s.text))}`);
        };
        // A ring of 2 px in the accent colour, on `selector` within the focused element's box.
        const ring = (selector) =>
            page.evaluate((sel) => {
                const probe = document.createElement("i");
                probe.style.color = "var(--accent)";
                document.body.append(probe);
                const accent = getComputedStyle(probe).color;
                probe.remove();
                const el = sel ? document.activeElement.parentElement.querySelector(sel) : document.activeElement;
                const style = getComputedStyle(el);
                return { style: style.outlineStyle, width: style.outlineWidth, accent: style.outlineColor === accent };
            }, selector);

        await app.goBySidebar("Windows Tweaks");
        const tabs = page.getByRole("tablist");
        // Loaded: while the list loads, "Check again" is disabled and Tab would pass it by.
        await page.locator("button:not([disabled])", { hasText: "Check again" }).waitFor();
        const stops = await tabUntil(page.locator(".search-pill"), (stop) => stop.text === "Check again");
        const inGroup = (group) => stops.filter((stop) => stop.group === group);
        assert.deepEqual(inGroup("tablist"), [{ text: "All", group: "tablist", chosen: true, switch: false }]);
        assert.equal(inGroup("Show").length, 1, JSON.stringify(inGroup("Show")));
        assert.equal(inGroup("Show")[0].chosen, true);
        // Past "Check again": a tweak's details button, a plain icon button, has the ring too.
        await page.keyboard.press("Tab");
        assert.match((await focused()).text, /^Details for /);
        assert.deepEqual(await ring(null), { style: "solid", width: "2px", accent: true }, "an icon button's ring");

        const names = await tabs.getByRole("tab").allTextContents();
        const chosenTab = async () => (await tabs.locator("[aria-selected=true]").textContent()).trim();
        await tabs.getByRole("tab", { name: "All" }).focus();
        for (const [key, expected] of [
            ["ArrowRight", names[1]],
            ["End", names.at(-1)],
            ["ArrowRight", names[0]],
            ["ArrowLeft", names.at(-1)],
            ["Home", names[0]],
            ["ArrowDown", names[0]],
        ]) {
            await page.keyboard.press(key);
            assert.equal(await chosenTab(), expected, `${key} on the tabs`);
            assert.equal((await focused()).text, expected, `${key} moves the focus with the choice`);
        }
        const show = page.getByRole("radiogroup", { name: "Show" });
        const options = await show.getByRole("radio").allTextContents();
        await show.locator("[aria-checked=true]").focus();
        for (const [key, expected] of [
            ["ArrowRight", options[1]],
            ["ArrowUp", options[0]],
            ["End", options.at(-1)],
            ["Home", options[0]],
        ]) {
            await page.keyboard.press(key);
            assert.equal((await show.locator("[aria-checked=true]").textContent()).trim(), expected, `${key} on the segments`);
        }

        await app.goBySidebar("Settings");
        await page.getByRole("switch").first().waitFor();
        const settingsStops = await tabUntil(page.locator(".search-pill"), (stop) => stop.switch);
        for (const group of ["Theme", "Glass", "Animations", "Accent colour"]) {
            const inIt = settingsStops.filter((stop) => stop.group === group);
            assert.equal(inIt.length, 1, `${group}: ${JSON.stringify(inIt)}`);
            assert.equal(inIt[0].chosen, true, group);
        }
        assert.deepEqual(await ring(".switch > span"), { style: "solid", width: "2px", accent: true }, "the switch's ring");

        await app.goBySidebar("Performance Analysis");
        await tabUntil(page.getByRole("textbox", { name: "Label" }), () => true);
        assert.equal((await focused()).text, "INPUT");
        assert.equal(await page.getByRole("checkbox", { name: "Save as baseline" }).evaluate((el) => el === document.activeElement), true);
        assert.deepEqual(await ring(null), { style: "solid", width: "2px", accent: true }, "the check box's ring");
        assert.deepEqual(app.errors, []);
    });

    test("the context menu is kept only where text can be copied", async () => {
        const prevented = await app.page.evaluate(() => {
            const fire = (el) => !el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
            const mono = document.createElement("span");
            mono.className = "mono";
            document.body.append(mono);
            const input = document.createElement("input");
            document.body.append(input);
            const result = { plain: fire(document.querySelector(".content")), mono: fire(mono), input: fire(input) };
            mono.remove();
            input.remove();
            return result;
        });
        assert.deepEqual(prevented, { plain: true, mono: false, input: false });
    });
});
