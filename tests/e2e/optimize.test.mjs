// The optimizing and process screens end to end against the real headless executable on a fresh
// emulated machine, with real child processes. Screenshots of each screen in both themes are
// kept in e2e-screens/ of the test's working folder.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe } from "node:test";
import { openVeltra, skipReason, testsOn } from "./harness.mjs";

const SHOTS = path.join(process.cwd(), "e2e-screens");
// The back end's shortest measuring run; the page asks for 15 s, which the test shortens.
const MEASURE_SECS = 5;

// The emulated machine's settings, without its logs of what was opened and announced, and
// without registry keys that hold no value (an undo deletes the values it added, as Windows
// leaves the keys).
const machineState = (machine) => {
    const state = JSON.parse(readFileSync(path.join(machine, "machine.json"), "utf8"));
    delete state.launches;
    delete state.broadcasts;
    for (const [hive, keys] of Object.entries(state.registry ?? {}))
        if (Array.isArray(keys)) state.registry[hive] = keys.filter((key) => key.values?.length > 0);
    return state;
};

// The nice value and the address-space limit of a process, from /proc.
const niceOf = (pid) => Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[16]);
const addressLimit = (pid) => /Max address space\s+(\S+)/.exec(readFileSync(`/proc/${pid}/limits`, "utf8"))[1];
const alive = (pid) => existsSync(`/proc/${pid}`) && !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"));

async function until(check, what, timeout = 15_000) {
    const end = Date.now() + timeout;
    while (!(await check())) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
        await new Promise((r) => setTimeout(r, 100));
    }
}

describe("the optimizing and process screens", { skip: skipReason }, () => {
    let app;
    const test = testsOn(() => app);
    let page;
    const children = [];
    const scratch = mkdtempSync(path.join(tmpdir(), "veltra-optimize-"));

    // A sleeping child whose executable has this name.
    const child = (name = "sleep") => {
        let file = "/bin/sleep";
        if (name !== "sleep") {
            file = path.join(scratch, name);
            if (!existsSync(file)) copyFileSync("/bin/sleep", file);
        }
        const proc = spawn(file, ["300"], { stdio: "ignore" });
        children.push(proc);
        return proc;
    };

    before(async () => {
        app = await openVeltra({ env: { VELTRA_TEST_MODE: "1" } });
        page = app.page;
        mkdirSync(SHOTS, { recursive: true });
        await app.finishSetup();
    });

    after(async () => {
        for (const c of children) c.kill("SIGKILL");
        rmSync(scratch, { recursive: true, force: true });
        if (!app) return;
        const end = await app.close();
        assert.deepEqual(end, { code: 0, signal: null }, "veltra stops cleanly on SIGTERM");
    });

    const button = (name, scope = page) => scope.getByRole("button", { name, exact: true });
    const toast = (title) => app.toast(title);
    const card = (title) => page.locator(".card", { has: page.getByRole("heading", { name: title, exact: true }) });
    const tab = (name) => page.getByRole("tab", { name, exact: true }).click();
    const dialog = (name) => page.getByRole("dialog", { name });
    const confirm = async (name, label, acknowledge = false) => {
        const d = dialog(name);
        await d.waitFor();
        if (acknowledge) await d.getByRole("checkbox").check();
        await button(label, d).click();
        await d.waitFor({ state: "detached" });
    };
    const profile = () => {
        const users = path.join(app.machine, "C", "Users");
        return path.join(users, readdirSync(users).find((u) => !["Public", "Default"].includes(u)));
    };

    test("one-click optimization measures before and after, and its history row undoes it", async () => {
        const untouched = machineState(app.machine);
        app.changeCall = (call) =>
            call.cmd === "analysis_run" ? { ...call, args: { ...call.args, durationSecs: MEASURE_SECS } } : call;
        await app.goBySidebar("PC Optimizer");
        await card("Recommendations").locator(".row-card").first().waitFor();
        await page.getByRole("checkbox", { name: "Measure before/after (adds 30 s)" }).check();
        await button("One-click optimize").click();
        await confirm(/recommended low-risk change\(s\)\?$/, "Apply");
        await page.getByText(`Measuring performance before the changes (15 s)…`).waitFor();
        await card("Before / after (measured)").waitFor({ timeout: 4 * MEASURE_SECS * 1000 });
        app.changeCall = null;
        const badges = await card("Result").locator(".badge").allTextContents();
        assert.ok(badges.length > 0 && badges.every((b) => b === "Applied & verified" || b === "Already set"), badges.join());
        const applied = badges.filter((b) => b === "Applied & verified").length;
        await toast(`${applied} change(s) applied`).waitFor();
        assert.ok(await card("Before / after (measured)").locator("tbody tr").count() > 0);
        assert.notDeepEqual(machineState(app.machine), untouched, "the optimization changed the machine");

        await tab("History");
        const record = card("Optimization history").locator(".row-card").first();
        await record.getByRole("button", { name: "Before / after" }).waitFor();
        for (let left = applied; left > 0; left--) {
            await record.getByRole("button", { name: "Undo" }).first().click();
            await until(async () => (await record.getByRole("button", { name: "Undo" }).count()) === left - 1, "the undo");
        }
        assert.equal(await record.locator(".badge", { hasText: "Undone" }).count(), applied);
        assert.deepEqual(machineState(app.machine), untouched, "undo restored the emulated machine");
    });

    test("the clean-up tab deletes the planted files older than a day and keeps newer ones", async () => {
        const temp = path.join(profile(), "AppData", "Local", "Temp", "planted");
        mkdirSync(path.join(temp, "deep"), { recursive: true });
        const old = [path.join(temp, "old.tmp"), path.join(temp, "deep", "old.log")];
        const fresh = [path.join(temp, "new.tmp"), path.join(temp, "deep", "new.log")];
        const twoDaysAgo = new Date(Date.now() - 48 * 3600 * 1000);
        for (const f of [...old, ...fresh]) writeFileSync(f, "x".repeat(4096));
        for (const f of old) utimesSync(f, twoDaysAgo, twoDaysAgo);

        await tab("Temporary files");
        const row = card("Temporary files").locator("tr", { hasText: "Your temporary files" });
        await row.getByRole("checkbox").check();
        await button(/^Clean selected \(\d/).click();
        await dialog("Delete temporary files?").getByText("in 1 category will be permanently deleted").waitFor();
        await confirm("Delete temporary files?", "Delete files", true);
        await toast("Freed ").waitFor();
        await card("Temporary files").locator("table.compact", { hasText: "freed" }).waitFor();
        assert.deepEqual(old.filter(existsSync), [], "old files are gone");
        assert.deepEqual(fresh.filter(existsSync), fresh, "files of the last 24 hours stay");
        assert.equal(await row.getByRole("checkbox").isChecked(), false, "the selection is emptied");
    });

    test("a startup entry is disabled and restored", async () => {
        const folder = path.join(profile(), "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "Startup");
        mkdirSync(folder, { recursive: true });
        const entry = path.join(folder, "Tray Helper.lnk");
        writeFileSync(entry, "link");
        await tab("Startup apps");
        const row = card("Startup apps").locator("tr", { hasText: "Tray Helper" });
        await row.getByText("Enabled", { exact: true }).waitFor();
        await button("Disable", row).click();
        await confirm("Disable Tray Helper at startup?", "Disable");
        await toast("Tray Helper will no longer start with Windows").waitFor();
        await row.getByText("Disabled by Veltra").waitFor();
        assert.equal(existsSync(entry), false, "the entry left the Startup folder");
        await button("Restore", row).click();
        await toast(/^Tray Helper(\.lnk)? restored/).waitFor();
        await row.getByText("Enabled", { exact: true }).waitFor();
        assert.equal(readFileSync(entry, "utf8"), "link", "the entry is back as it was");
    });

    test("a power plan is switched", async () => {
        await tab("Power plans");
        const row = card("Power plans").locator(".row-card", { hasText: "High performance" });
        await button("Activate", row).click();
        await toast("Power plan set to High performance").waitFor();
        await row.getByText("Active", { exact: true }).waitFor();
        const plans = await app.invoke("power_plans");
        assert.deepEqual(plans.filter((p) => p.active).map((p) => p.name), ["High performance"]);
        assert.equal(await button("Activate", row).count(), 0);
    });

    test("a preset is turned on and undone", async () => {
        // A preset whose work needs no administrator permission, so that every step can succeed.
        const tweaks = await app.invoke("tweaks_list");
        const work = (p) => tweaks.filter((t) => p.tweaks.includes(t.id) && (t.state === "notApplied" || t.state === "partial"));
        const chosen = (await app.invoke("tweak_presets")).find((p) => work(p).length > 0 && work(p).every((t) => !t.requiresAdmin));
        assert.ok(chosen, "a preset of the current user's settings");
        const name = chosen.name;
        const count = work(chosen).length;
        await app.goBySidebar("Windows Tweaks");
        const preset = page.locator("button.preset", { hasText: name });
        const untouched = machineState(app.machine);
        await preset.click();
        await confirm(`Turn on "${name}"?`, `Apply ${count} change${count === 1 ? "" : "s"}`);
        await toast(`${name}: ${count} change${count === 1 ? "" : "s"} applied`).waitFor({ timeout: 30_000 });
        const states = (await app.invoke("tweaks_list")).filter((t) => work(chosen).some((w) => w.id === t.id)).map((t) => t.state);
        assert.deepEqual(new Set(states), new Set(["applied"]));
        assert.notDeepEqual(machineState(app.machine), untouched);

        await preset.click();
        await confirm(`Undo "${name}"?`, /^Undo \d+ changes?$/);
        await toast(`${name}: ${count} change${count === 1 ? "" : "s"} reverted`).waitFor({ timeout: 30_000 });
        assert.deepEqual(machineState(app.machine), untouched, "undo put every setting back");
    });

    test("a tweak backup is saved and opened", async () => {
        const file = path.join(scratch, "Veltra tweaks.json");
        app.changeCall = (call) =>
            call.cmd.startsWith("tweaks_backup_") ? { ...call, args: { ...call.args, testPath: file } } : call;
        await page.getByLabel("Search tweaks").fill("task view");
        const row = page.locator(".tweak", { hasText: "Hide the Task view button" });
        await button("Apply", row).click();
        await confirm('Apply "Hide the Task view button"?', "Apply");
        await toast("Hide the Task view button applied").waitFor();
        await button("Save backup").click();
        await toast("Backup saved").waitFor();
        assert.ok(existsSync(file), "the backup file was written");

        await button("Revert", row).click();
        await toast("Hide the Task view button reverted").waitFor();
        await button("Apply", row).waitFor();
        await button("Open backup").click();
        await confirm('Turn on "Veltra tweaks.json"?', "Apply 1 change");
        await row.locator(".badge", { hasText: "Applied" }).waitFor({ timeout: 20_000 });
        app.changeCall = null;
        const listed = await app.invoke("tweaks_list");
        assert.equal(listed.find((t) => t.name === "Hide the Task view button").state, "applied");
    });

    test("a priority rule is saved and the monitor applies it to a child that starts", async () => {
        await tab("App priorities");
        const rules = card("Application priority rules");
        await rules.getByLabel("Executable name").fill("  veltrarule.exe ");
        await rules.getByLabel("Priority", { exact: true }).selectOption("belowNormal");
        await button("Add rule", rules).click();
        await rules.locator("tr", { hasText: "veltrarule.exe" }).getByText("Below normal").waitFor();
        assert.equal(await rules.getByLabel("Executable name").inputValue(), "");
        const proc = child("veltrarule.exe");
        await until(() => niceOf(proc.pid) === 10, "the rule's nice value 10", 20_000);
    });

    test("the process table lists, sorts and filters a child, sets its priority and ends it", async () => {
        const proc = child();
        await app.goBySidebar("Process Manager");
        const table = page.locator("table.sticky");
        await page.getByLabel("Search processes").fill(String(proc.pid));
        const row = table.locator("tbody tr").filter({ has: page.locator("td:nth-child(2)", { hasText: new RegExp(`^${proc.pid}$`) }) });
        await row.waitFor({ timeout: 10_000 });
        assert.equal(await table.locator("tbody tr").count(), 1, "a pid matches only itself");
        await page.getByLabel("Search processes").fill("sleep");
        await table.getByRole("button", { name: /^PID/ }).click();
        const pids = (await table.locator("tbody tr td:nth-child(2)").allTextContents()).map(Number);
        assert.deepEqual(pids, [...pids].sort((a, b) => a - b), "sorted by pid, ascending first");
        assert.match(await table.getByRole("button", { name: /^PID/ }).textContent(), /▲/);

        // The whole list: the rows in view are drawn, at the top and scrolled to the end.
        await page.getByLabel("Search processes").fill("");
        const total = Number(/^(\d+) processes/.exec(await page.locator(".page-header p").textContent())[1]);
        const drawn = table.locator("tbody tr:not([aria-hidden])");
        await until(async () => (await drawn.count()) >= Math.min(total, 15), "the rows in view");
        await page.locator(".card.scroll").evaluate((el) => (el.scrollTop = el.scrollHeight));
        await until(async () => (await table.locator("tbody tr:last-child").getAttribute("aria-hidden")) === null, "the last rows");
        await page.getByLabel("Search processes").fill(String(proc.pid));

        await row.click();
        const panel = page.locator(".card.side");
        await panel.getByRole("heading", { name: "sleep" }).waitFor();
        const choice = panel.getByLabel("CPU priority");
        await choice.selectOption("idle");
        await toast("sleep priority set to Low").waitFor();
        assert.equal(niceOf(proc.pid), 19);
        await until(async () => (await choice.inputValue()) === "idle", "the details read again");

        await button("End process", panel).click();
        await confirm("End sleep?", "End process", true);
        await toast("sleep ended").waitFor();
        await until(() => !alive(proc.pid), "the child to end");
        await panel.getByRole("heading", { name: "Details" }).waitFor();
    });

    test("a memory limit is applied to a child and shows under the active limits", async () => {
        const proc = child();
        await app.goBySidebar("RAM Manager");
        await page.getByLabel("Filter processes").fill(String(proc.pid));
        // Chosen from the keyboard: the row is a Tab stop with the accent ring, Enter selects it.
        const row = card("Processes by memory").locator("tr", { hasText: String(proc.pid) });
        await row.waitFor({ timeout: 10_000 });
        await page.getByLabel("Filter processes").focus();
        for (let i = 0; i < 10 && !(await row.evaluate((el) => el === document.activeElement)); i++) await page.keyboard.press("Tab");
        assert.equal(await row.evaluate((el) => getComputedStyle(el).outlineStyle), "solid", "the row's focus ring");
        await page.keyboard.press("Enter");
        await until(async () => (await row.getAttribute("class")).includes("selected"), "the row selected from the keyboard");
        const side = card("Limit an app's memory");
        await side.getByLabel("Limit type").selectOption("commit");
        await side.getByText("A committed-memory limit is released when Veltra exits normally.", { exact: false }).waitFor();
        const max = side.getByLabel(/^Maximum \(MB, at least 256\)/);
        await max.fill("64");
        assert.equal(await button("Apply limit", side).isDisabled(), true, "64 MB is below the commit minimum");
        await max.fill("512");
        await button("Apply limit", side).click();
        const d = dialog("Limit sleep?");
        await d.getByText("Committed-memory limit of").waitFor();
        assert.equal(await button("Apply limit", d).isDisabled(), true, "the acknowledgement comes first");
        await confirm("Limit sleep?", "Apply limit", true);
        await toast("Limit applied to sleep").waitFor();
        assert.equal(addressLimit(proc.pid), String(512 * 1024 * 1024));
        const limit = card("Active limits").locator("tr", { hasText: `PID ${proc.pid}` });
        await limit.getByText("Committed memory").waitFor();
        await button("Remove", limit).click();
        await toast("Limit removed from sleep").waitFor();
        assert.equal(addressLimit(proc.pid), "unlimited");
    });

    test("the alert threshold is saved once when a drag ends, not at every step", async () => {
        const saves = [];
        app.changeCall = (call) => {
            if (call.cmd === "update_settings") saves.push(call.args.settings.memoryAlertThreshold);
            return call;
        };
        const slider = card("Usage alerts").locator('input[type="range"]');
        // In the middle of the window: clear of the toasts at the bottom and the bar at the top.
        await slider.evaluate((el) => el.scrollIntoView({ block: "center" }));
        const box = await slider.boundingBox();
        const y = box.y + box.height / 2;
        await page.mouse.move(box.x + 2, y);
        await page.mouse.down();
        for (let i = 1; i <= 10; i++) {
            await page.mouse.move(box.x + (box.width * i) / 20, y);
            // A hand that rests mid-drag longer than the page's settle time.
            if (i === 5) await page.waitForTimeout(700);
        }
        await page.mouse.up();
        const shown = Number(/Threshold: (\d+)%/.exec(await card("Usage alerts").textContent())[1]);
        await until(async () => (await app.invoke("get_settings")).memoryAlertThreshold === shown, "the saved threshold");
        app.changeCall = null;
        assert.ok(shown < 80, `the drag moved the threshold (${shown}%)`);
        assert.deepEqual(saves, [shown], "one save with the final value");
    });

    test("screenshots of each screen in both themes", async () => {
        await app.shootScreens(SHOTS, ["optimizer", "tweaks", "memory", "processes"], {
            ready: () => page.locator(".content .spinner").first().waitFor({ state: "detached", timeout: 10_000 }).catch(() => {}),
        });
        assert.deepEqual(app.errors, []);
    });
});
