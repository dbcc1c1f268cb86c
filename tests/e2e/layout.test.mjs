// The page's layout in a 1280 x 820 window with full motion: no screen scrolls sideways and no
// card overflows its box, in both themes; every confirmation dialog covers the whole window and
// its buttons are what the mouse reaches; rings and charts stay inside their own boxes.
// Veltra and the browser run inside the test's own network namespaces (the Open Ports screen
// asks the router there), so nothing leaves this machine. Screenshots of every view in both
// themes are kept in e2e-layout/ of the test's working folder.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, readdirSync, utimesSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe } from "node:test";
import { metricsPayload, openVeltra, skipReason, testsOn } from "./harness.mjs";
import { RouterNamespaces, namespaceSkipReason } from "./namespaces.mjs";

const SHOTS = path.join(process.cwd(), "e2e-layout");
const VIEWPORT = { width: 1280, height: 820 };
const skip = skipReason || namespaceSkipReason();
if (skip) console.log(`# skipped: ${skip}`);

// Every screen, and the tabs and selections that change what a screen holds.
const VIEWS = [
    { id: "dashboard" },
    { id: "optimizer" },
    ...["Temporary files", "Startup apps", "Storage", "Power plans", "History"].map((tab) => ({ id: "optimizer", tab })),
    { id: "tweaks" },
    { id: "tweaks", tab: "App priorities" },
    { id: "memory" },
    { id: "memory", select: true },
    { id: "gaming" },
    { id: "pc" },
    { id: "analysis" },
    { id: "processes" },
    { id: "processes", select: true },
    { id: "network" },
    { id: "ports" },
    { id: "updates" },
    { id: "activity" },
    { id: "activity", tab: "Activity log" },
    { id: "settings" },
];

// What sticks out sideways in the current view: the document, the scrolling content, any card.
function sidewaysOverflow() {
    const found = [];
    const doc = document.documentElement;
    if (doc.scrollWidth > doc.clientWidth) found.push(`the document is ${doc.scrollWidth} px wide in ${doc.clientWidth}`);
    const content = document.querySelector(".content");
    if (content.scrollWidth > content.clientWidth) found.push(`.content scrolls sideways: ${content.scrollWidth} px in ${content.clientWidth}`);
    const page = content.querySelector(".page").getBoundingClientRect();
    for (const card of content.querySelectorAll(".card")) {
        const name = card.querySelector(".card-head h2")?.textContent || card.className;
        const box = card.getBoundingClientRect();
        if (card.scrollWidth > card.clientWidth + 1) found.push(`card "${name}" holds ${card.scrollWidth} px in ${card.clientWidth}`);
        if (box.left < page.left - 1 || box.right > page.right + 1)
            found.push(`card "${name}" spans ${Math.round(box.left)}-${Math.round(box.right)}, the page ${Math.round(page.left)}-${Math.round(page.right)}`);
    }
    return found;
}

// The open dialog's backdrop and, for each of its buttons, what the mouse finds at its centre.
function dialogHits() {
    const dialog = [...document.querySelectorAll("[role=dialog]")].find((d) => !d.closest("[aria-hidden=true]"));
    const backdrop = dialog.closest(".modal-backdrop");
    const box = backdrop.getBoundingClientRect();
    const buttons = [...dialog.querySelectorAll(".modal-actions button")].map((button) => {
        const b = button.getBoundingClientRect();
        const hit = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
        return { label: button.textContent, reached: hit === button, found: hit ? `${hit.tagName} ${hit.className} "${hit.textContent.slice(0, 30)}"` : null };
    });
    return {
        backdrop: [box.left, box.top, box.width, box.height].map(Math.round),
        window: [0, 0, window.innerWidth, window.innerHeight],
        buttons,
    };
}

describe("the page's layout at 1280 x 820", { skip }, () => {
    let spaces;
    let app;
    const test = testsOn(() => app);
    let page;
    const children = [];

    before(async () => {
        spaces = await RouterNamespaces.create();
        // The open-ports screen shows the namespace's own router.
        app = await openVeltra({ viewport: VIEWPORT, netns: spaces.client, env: { VELTRA_TEST_MODE: "1", VELTRA_TEST_ROUTER: "" } });
        page = app.page;
        mkdirSync(SHOTS, { recursive: true });
        await app.finishSetup();
    });

    after(async () => {
        for (const c of children) c.kill("SIGKILL");
        try {
            if (app) {
                const end = await app.close();
                assert.deepEqual(end, { code: 0, signal: null }, "veltra stops cleanly on SIGTERM");
            }
        } finally {
            await spaces?.close();
        }
    });

    const button = (name, scope = page) => scope.getByRole("button", { name, exact: true });
    const card = (title) => page.locator(".card", { has: page.getByRole("heading", { name: title, exact: true }) });
    const profile = () => {
        const users = path.join(app.machine, "C", "Users");
        return path.join(users, readdirSync(users).find((u) => !["Public", "Default"].includes(u)));
    };
    // Until the page's entrance has ended and its loads have answered.
    const settle = async () => {
        await page.locator(".content .spinner").first().waitFor({ state: "detached", timeout: 15_000 }).catch(() => {});
        await page.waitForFunction(() => !document.getAnimations().some((a) => a.animationName === "focus-in" && a.playState !== "finished"));
        await page.waitForTimeout(200);
    };
    const open = async (id, tab) => {
        await app.openScreen(id);
        if (tab) await page.getByRole("tab", { name: tab, exact: true }).click();
        await settle();
    };

    test("no view scrolls sideways or lets a card overflow, in either theme", async () => {
        const found = [];
        for (const theme of ["dark", "light"]) {
            await app.saveSettings({ theme });
            await app.waitForRoot("data-theme", theme);
            for (const view of VIEWS) {
                await open(view.id, view.tab);
                if (view.select) {
                    await page.locator(".content tr.clickable").first().click();
                    await page.locator(".content tr.selected").waitFor();
                    await page.waitForTimeout(300);
                }
                const name = [view.id, view.tab, view.select && "selected"].filter(Boolean).join(" ");
                for (const problem of await page.evaluate(sidewaysOverflow)) found.push(`${name} (${theme}): ${problem}`);
                const file = `${name.replace(/ /g, "-").toLowerCase()}-${theme}.png`;
                writeFileSync(path.join(SHOTS, file), await page.screenshot({ caret: "hide" }));
            }
        }
        assert.deepEqual(found, []);
    });

    test("the RAM Manager's filter field is as high as every field", async () => {
        await open("memory");
        const filter = page.getByRole("textbox", { name: "Filter processes" });
        assert.equal((await filter.boundingBox()).height, 34);
    });

    test("each ring's icon sits in the middle of its ring", async () => {
        await open("dashboard");
        const offsets = await page.locator(".ring").evaluateAll((rings) =>
            rings.map((ring) => {
                const r = ring.getBoundingClientRect();
                const i = ring.querySelector(".icon").getBoundingClientRect();
                return [i.left + i.width / 2 - (r.left + r.width / 2), i.top + i.height / 2 - (r.top + r.height / 2)].map(Math.round);
            }),
        );
        assert.equal(offsets.length, 4);
        assert.deepEqual(offsets, offsets.map(() => [0, 0]));
    });

    test("a chart sliding to its newest sample draws nothing past its own box", async () => {
        app.ownMetrics = true;
        await open("dashboard");
        // Later than any real tick, and enough samples that one more slides the line by a
        // twentieth of the plot. A flat line at half height, so its y is known exactly.
        const start = Date.now() + 3_600_000;
        for (let i = 0; i < 20; i++) await app.emit("metrics", metricsPayload(start + i * 1000, { cpu: 50, mem: 50 }));
        await page.waitForFunction(() => document.querySelector(".chart-line")?.getAttribute("d").split("L").length === 20);
        await page.waitForTimeout(800);
        await app.emit("metrics", metricsPayload(start + 20_000, { cpu: 50, mem: 50 }));
        // The slide held at its start, where the line is drawn furthest to the right.
        const reach = await page.evaluate(async () => {
            const svg = document.querySelector(".chart-plot svg");
            const group = svg.querySelector("g");
            for (let i = 0; i < 60 && group.getAnimations().length === 0; i++) await new Promise(requestAnimationFrame);
            const [slide] = group.getAnimations();
            if (!slide) return null;
            slide.pause();
            slide.currentTime = 0;
            await new Promise(requestAnimationFrame);
            const box = svg.getBoundingClientRect();
            const line = group.querySelector(".chart-line").getBoundingClientRect();
            const beyond = (box.right + line.right) / 2;
            const hit = document.elementFromPoint(beyond, box.top + 70);
            slide.finish();
            return { sticksOut: Math.round(line.right - box.right), hitIsLine: hit?.classList.contains("chart-line") ?? false };
        });
        app.ownMetrics = false;
        assert.ok(reach, "the chart slides to the new sample");
        assert.ok(reach.sticksOut > 4, `the slide starts with the line ${reach.sticksOut} px past the edge`);
        assert.equal(reach.hitIsLine, false, "the line past the plot's edge is not drawn");
    });

    test("every confirmation dialog covers the window, and the mouse reaches its buttons", async () => {
        // What the dialogs need: a tweak applied (for Restore all), a startup entry, temporary
        // files, a child process, a game profile, a measured analysis.
        await app.invoke("tweak_apply", { id: "taskbar.task_view_off" });
        const startup = path.join(profile(), "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Startup");
        mkdirSync(startup, { recursive: true });
        writeFileSync(path.join(startup, "Tray Helper.lnk"), "link");
        const temp = path.join(profile(), "AppData", "Local", "Temp", "layout.tmp");
        writeFileSync(temp, "x".repeat(4096));
        const twoDaysAgo = new Date(Date.now() - 48 * 3600 * 1000);
        utimesSync(temp, twoDaysAgo, twoDaysAgo);
        const sleeper = spawn("/bin/sleep", ["300"], { stdio: "ignore" });
        children.push(sleeper);
        const game = path.join(app.machine, "C", "Games", "Racer.EXE");
        mkdirSync(path.dirname(game), { recursive: true });
        copyFileSync("/bin/sleep", game);
        await app.invoke("gaming_profile_save", {
            profile: {
                id: "", name: "Racer", exePath: "C:\\Games\\Racer.EXE", exeName: "Racer.EXE", powerPlan: null, gamePriority: null,
                backgroundApps: [], enableGameMode: false, disableAccessibilityShortcuts: false, gpuHighPerformance: false,
                autoActivate: false, createdAt: null, updatedAt: null,
            },
        });
        await app.invoke("analysis_run", { durationSecs: 5, label: "Layout", baseline: false });
        // An update on offer and an item in the Recycle Bin, as their answers would say.
        app.changeAnswer = (cmd, answer) => {
            if (cmd === "plugin:updater|check")
                return { id: answer.id, ok: { version: "99.1.0", currentVersion: "1.0.0", body: "Notes.", date: null, handle: 1 } };
            if (cmd === "recycle_bin_info") return { id: answer.id, ok: { items: 3, bytes: 12_000 } };
            return answer;
        };

        // Each: the view, what opens the dialog, the dialog's name.
        const dialogs = [
            ["dashboard", null, () => page.locator("button.tile", { hasText: "Keep PC awake" }).click(), "Keep PC awake"],
            ["optimizer", null, () => button("One-click optimize").click(), /recommended low-risk change\(s\)\?$/],
            [
                "optimizer",
                "Temporary files",
                async () => {
                    await card("Temporary files").locator("tr", { hasText: "Your temporary files" }).getByRole("checkbox").check();
                    await page.getByRole("button", { name: /^Clean selected \(\d/ }).click();
                },
                "Delete temporary files?",
            ],
            ["optimizer", "Temporary files", () => button("Empty Recycle Bin").click(), "Permanently empty the Recycle Bin?"],
            [
                "optimizer",
                "Startup apps",
                () => button("Disable", card("Startup apps").locator("tr", { hasText: "Tray Helper" })).click(),
                "Disable Tray Helper at startup?",
            ],
            ["tweaks", null, () => page.locator("button.preset").first().click(), /^(Turn on|Undo) ".+"\?$/],
            ["tweaks", null, () => button("Apply").first().click(), /^Apply ".+"\?$/],
            [
                "memory",
                null,
                async () => {
                    await page.locator(".content tr.clickable").first().click();
                    await button("Apply limit").click();
                },
                /^Limit .+\?$/,
            ],
            [
                "processes",
                null,
                async () => {
                    await page.getByLabel("Search processes").fill(String(sleeper.pid));
                    await page.locator("table.sticky tbody tr", { hasText: String(sleeper.pid) }).first().click();
                    await button("End process", page.locator(".card.side")).click();
                },
                "End sleep?",
            ],
            ["gaming", null, () => button("Delete", page.locator("[data-profile='Racer']")).click(), 'Delete profile "Racer"?'],
            ["gaming", null, () => button("New profile").click(), "New gaming profile"],
            ["analysis", null, () => button("Delete Layout").click(), "Delete this analysis?"],
            ["network", null, () => button("Use", page.locator("[data-provider='quad9']")).click(), "Use Quad9?"],
            [
                "ports",
                null,
                async () => {
                    await card("Your connection").getByText("via UPnP", { exact: false }).waitFor({ timeout: 20_000 });
                    await page.getByRole("textbox", { name: "Port" }).fill("25565");
                    await button("Open port").click();
                },
                "Open port 25565 to the internet?",
            ],
            [
                "updates",
                null,
                async () => {
                    await button("Check for updates").click();
                    await button("Download & install").click();
                },
                "Install Veltra 99.1.0?",
            ],
            ["activity", null, () => page.getByRole("button", { name: /^Restore all changes \([1-9]/ }).click(), "Restore all changes?"],
            ["activity", "Activity log", () => button("Clear log").click(), "Clear the activity log?"],
        ];
        const found = [];
        for (const [index, [id, tab, opener, name]] of dialogs.entries()) {
            await open(id, tab);
            await opener();
            const dialog = page.getByRole("dialog", { name });
            await dialog.waitFor();
            // After the backdrop's fade and the panel's pop-in.
            await page.waitForTimeout(700);
            const seen = await page.evaluate(dialogHits);
            if (seen.backdrop.join() !== seen.window.join())
                found.push(`${name}: the backdrop is ${seen.backdrop.join(",")}, the window ${seen.window.join(",")}`);
            for (const b of seen.buttons) if (!b.reached) found.push(`${name}: at the centre of "${b.label}" is ${b.found}`);
            assert.ok(seen.buttons.length >= 2, `${name} has its actions`);
            writeFileSync(path.join(SHOTS, `dialog-${String(index + 1).padStart(2, "0")}-${id}.png`), await page.screenshot({ caret: "hide" }));
            // Closed with the mouse, as a user would.
            const cancel = await dialog.getByRole("button", { name: "Cancel" }).boundingBox();
            await page.mouse.click(cancel.x + cancel.width / 2, cancel.y + cancel.height / 2);
            await dialog.waitFor({ state: "detached", timeout: 3_000 }).catch(() => found.push(`${name}: Cancel under the mouse did not close it`));
            if (await dialog.count()) await page.keyboard.press("Escape");
        }
        app.changeAnswer = null;
        assert.deepEqual(found, []);
        assert.deepEqual(app.errors, []);
    });
});
