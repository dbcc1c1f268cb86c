// The analysis, gaming, PC, network and open-ports screens end to end against the real headless
// executable on a fresh emulated machine. The DNS benchmark measures DNS servers of this test on
// loopback addresses, never the public ones. Screenshots of each screen in both themes are kept
// in e2e-screens/ of the test's working folder.

import assert from "node:assert/strict";
import dgram from "node:dgram";
import { spawn } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe } from "node:test";
import { openVeltra, skipReason, testsOn } from "./harness.mjs";

const SHOTS = path.join(process.cwd(), "e2e-screens");

// Answers every query after `delayMs` with the answer bit set and no error: all the benchmark
// looks at.
function dnsServer(address, port, delayMs) {
    const socket = dgram.createSocket("udp4");
    socket.on("message", (query, peer) => {
        const answer = Buffer.from(query);
        answer[2] |= 0x80;
        answer[3] &= 0xf0;
        setTimeout(() => socket.send(answer, peer.port, peer.address), delayMs);
    });
    return new Promise((resolve, reject) => {
        socket.once("error", reject);
        socket.bind(port, address, () => resolve(socket));
    });
}

const SERVERS = [
    ["cloudflare", "127.0.0.2", 60],
    ["google", "127.0.0.3", 4],
    ["quad9", "127.0.0.4", 25],
];

describe("the tool screens", { skip: skipReason }, () => {
    let app;
    const test = testsOn(() => app);
    let page;
    const sockets = [];

    before(async () => {
        const first = await dnsServer(SERVERS[0][1], 0, SERVERS[0][2]);
        const port = first.address().port;
        sockets.push(first);
        for (const [, address, delay] of SERVERS.slice(1)) sockets.push(await dnsServer(address, port, delay));
        const servers = SERVERS.map(([id, address]) => `${id}=${address}`).join(" ");
        app = await openVeltra({ env: { VELTRA_TEST_MODE: "1", VELTRA_TEST_DNS_SERVERS: `${port} ${servers}` } });
        page = app.page;
        await app.context.grantPermissions(["clipboard-read", "clipboard-write"]);
        mkdirSync(SHOTS, { recursive: true });
        await app.finishSetup();
    });

    after(async () => {
        sockets.forEach((s) => s.close());
        if (!app) return;
        const end = await app.close();
        assert.deepEqual(end, { code: 0, signal: null }, "veltra stops cleanly on SIGTERM");
    });

    const button = (name) => page.getByRole("button", { name, exact: true });
    const toast = (title) => app.toast(title);
    const card = (title) => page.locator(".card", { has: page.getByRole("heading", { name: title, exact: true }) });

    test("two short analyses are measured, listed and compared", async () => {
        await app.goBySidebar("Performance Analysis");
        await page.getByText("No analyses yet.").waitFor();
        // The shortest run the back end takes, 5 s, through the page's own form.
        const duration = page.getByRole("combobox", { name: "Duration" });
        await duration.evaluate((select) => (select.options[0].value = "5"));
        await duration.selectOption("5");
        await page.getByRole("textbox", { name: "Label" }).fill("  First  ");
        await page.getByRole("checkbox", { name: "Save as baseline" }).check();
        await button("Start").click();
        await button("Stop early").waitFor();
        await toast("Analysis complete").waitFor({ timeout: 30_000 });
        await card("First — measured values").waitFor();
        assert.equal(await page.getByRole("textbox", { name: "Label" }).inputValue(), "", "the label is emptied");

        await page.getByRole("checkbox", { name: "Save as baseline" }).uncheck();
        await button("Start").click();
        const details = card("Analysis — measured values");
        await details.waitFor({ timeout: 30_000 });
        assert.match(await details.locator(".stat", { hasText: "CPU average" }).textContent(), /\(baseline \d+%\)/);

        const history = card("History");
        // The list is read again after the run's own card shows.
        await history.locator("tr").nth(1).waitFor();
        assert.equal(await history.locator("tr").count(), 2);
        assert.equal(await history.locator("tr", { hasText: "First" }).getByText("Baseline").count(), 1);
        const compare = card("Compare two runs");
        const runs = await app.invoke("analysis_list");
        assert.equal(await button("Compare").isDisabled(), true);
        await compare.getByRole("combobox", { name: "Before" }).selectOption(runs[1].id);
        await compare.getByRole("combobox", { name: "After" }).selectOption(runs[1].id);
        assert.equal(await button("Compare").isDisabled(), true, "a run is not compared with itself");
        await compare.getByRole("combobox", { name: "After" }).selectOption(runs[0].id);
        await button("Compare").click();
        await compare.getByText("Before: First (").waitFor();
        assert.ok((await compare.locator("tbody tr").count()) > 3);
        writeFileSync(path.join(SHOTS, "analysis-compare.png"), await app.still());
    });

    test("each analysis finding is a row card with its parts stacked at the card's width", async () => {
        let runs = await app.invoke("analysis_list");
        if (runs.length === 0) {
            await app.invoke("analysis_run", { durationSecs: 5, label: "Findings", baseline: false });
            runs = await app.invoke("analysis_list");
        }
        // Findings of every part, with texts long enough to wrap in a narrow column.
        const finding = {
            id: "memory-pressure",
            severity: "high",
            resource: "Memory",
            title: "Memory is nearly full and Windows is paging to disk",
            evidence: ["memory use averaged 93 % over the run", "hard page reads averaged 412 per second"],
            recommendation: "Close programs you are not using, or limit the memory of the largest ones on the RAM Manager.",
            expectedEffect: "Estimate: fewer stalls when switching between programs.",
            page: "ram",
        };
        app.changeAnswer = (cmd, answer) =>
            cmd === "analysis_list" && answer.ok
                ? { ...answer, ok: answer.ok.map((run, i) => (i === 0 ? { ...run, findings: [finding] } : run)) }
                : answer;
        try {
            await app.goBySidebar("Dashboard");
            await app.goBySidebar("Performance Analysis");
            const row = card("Findings").locator(".row-card");
            await row.waitFor();
            const parts = [
                row.getByText("Memory: Memory is nearly full"),
                row.getByText("Measured: memory use averaged 93 %"),
                row.getByText(finding.recommendation),
                row.getByText(finding.expectedEffect),
                row.getByRole("button", { name: "Open ram →" }),
            ];
            // Every box in one frame: the screen's entrance animation still moves the card.
            await Promise.all(parts.map((part) => part.waitFor()));
            const handles = await Promise.all([row, ...parts].map((part) => part.elementHandle()));
            const [cardBox, ...boxes] = await page.evaluate(
                (elements) =>
                    elements.map((element) => {
                        const { x, y, width, height } = element.getBoundingClientRect();
                        return { x, y, width, height, text: element.textContent };
                    }),
                handles,
            );
            let above = cardBox.y;
            for (const box of boxes) {
                assert.ok(box.y >= above - 1, `${box.text} sits under the part before it`);
                assert.ok(box.x - cardBox.x < 40, `${box.text} starts at the card's left edge`);
                above = box.y + box.height;
            }
            // The text parts take the card's width instead of a narrow column each.
            for (const box of boxes.slice(0, 4))
                assert.ok(box.width > cardBox.width * 0.6, `${box.text} is ${box.width} of ${cardBox.width} px`);
            assert.ok(cardBox.width > 300, `the card is ${cardBox.width} px wide`);
            await row.scrollIntoViewIfNeeded();
            writeFileSync(path.join(SHOTS, "analysis-findings.png"), await app.still());
            await parts[4].click();
            assert.equal(await app.currentPage(), "memory");
        } finally {
            app.changeAnswer = null;
        }
    });

    test("a game profile saved with a typed path starts and ends a session", async () => {
        const exe = path.join(app.machine, "C", "Games", "Racer.EXE");
        mkdirSync(path.dirname(exe), { recursive: true });
        copyFileSync("/bin/sleep", exe);
        chmodSync(exe, 0o755);
        await app.goBySidebar("Gaming Mode");
        await page.getByText("Create a profile for a game").waitFor();
        await button("New profile").click();
        const editor = page.getByRole("dialog", { name: "New gaming profile" });
        // Headless there is no file dialog: the path is typed, and the note under the field says so.
        assert.equal(await editor.getByRole("button", { name: "Browse…" }).count(), 0);
        const exeField = editor.getByRole("textbox", { name: "Game executable" });
        const note = await exeField.evaluate((field) => document.getElementById(field.getAttribute("aria-describedby"))?.textContent);
        assert.match(note, /^File dialogs need the Veltra window\. Type the full Windows path/);
        const name = editor.getByRole("textbox", { name: "Profile name" });
        const refused = [
            ["\\\\server\\games\\Racer.exe", "the game must be on a local drive"],
            ["C:\\Games\\notes.txt", "select the game's .exe file"],
            ["Games\\Racer.exe", "select the game's .exe file"],
        ];
        await name.fill("Racer");
        for (const [typed, reason] of refused) {
            await exeField.fill(typed);
            await editor.getByRole("button", { name: "Save profile" }).click();
            const refusal = toast("Could not save profile").filter({ hasText: reason });
            await refusal.waitFor();
            await refusal.getByRole("button", { name: "Dismiss" }).click();
            assert.equal(await editor.count(), 1, `${typed} keeps the editor open`);
        }
        assert.deepEqual(await app.invoke("gaming_profiles"), []);
        // The file name names a profile whose name is empty once the path is typed in.
        await name.fill("");
        await exeField.fill("  C:\\Games\\Racer.EXE ");
        await exeField.blur();
        assert.equal(await exeField.inputValue(), "C:\\Games\\Racer.EXE");
        assert.equal(await name.inputValue(), "Racer");
        await editor.getByRole("textbox", { name: "Background app" }).fill("  OneDrive.exe ");
        await editor.getByRole("button", { name: "Add" }).click();
        await editor.getByRole("button", { name: "Save profile" }).click();
        await toast("Profile saved").waitFor();
        const row = page.locator("[data-profile='Racer']");
        await row.getByText("1 background app(s) lowered").waitFor();
        // The page sends the trimmed name; the back end keeps it in lower case.
        const sent = app.calls.findLast((c) => c.cmd === "gaming_profile_save").args.profile;
        assert.deepEqual(sent.backgroundApps, [{ exeName: "OneDrive.exe", priority: "belowNormal" }]);
        assert.equal(sent.exePath, "C:\\Games\\Racer.EXE");

        await row.getByRole("button", { name: "Activate" }).click();
        await toast("Gaming Mode on for Racer").waitFor();
        // A real process of that name, so that the session detects its game and samples it. Started
        // only now: running before the click, the monitor's auto-detection could start the session first.
        const game = spawn(exe, ["120"], { stdio: "ignore" });
        await page.getByText("Session active: Racer").waitFor();
        await page.getByText(`Detected (PID ${game.pid})`).waitFor({ timeout: 15_000 });
        await row.locator(".badge", { hasText: /^Active$/ }).waitFor();
        assert.equal(await row.getByRole("button", { name: "Edit" }).isDisabled(), true);
        assert.equal(await row.getByRole("button", { name: "Launch game" }).isDisabled(), true);
        await page.locator(".nav-item[data-page='gaming'] .dot-live").waitFor();
        // The panel polls for the samples after its last one only.
        const polled = async () => app.calls.filter((c) => c.cmd === "gaming_session_active" && "sinceSample" in c.args);
        for (let i = 0; i < 60 && (await polled()).length === 0; i++) await page.waitForTimeout(250);
        assert.ok((await polled()).length > 0, "a poll carried sinceSample");
        writeFileSync(path.join(SHOTS, "gaming-session.png"), await app.still());

        await button("End session & restore").click();
        await toast("Gaming Mode ended").waitFor();
        await page.getByText("Session active: Racer").waitFor({ state: "detached" });
        await card("Session history").getByText("Restored").waitFor();
        await card(/^Racer — /).waitFor();
        game.kill();
    });

    test("the PC screen shows the inventory and copies a report without the computer name", async () => {
        await app.goBySidebar("My PC");
        const hardware = await app.invoke("get_hardware");
        const processor = card("Processor and board");
        await processor.getByText(hardware.cpuBrand || "Unavailable").first().waitFor();
        await card("Windows").getByText(hardware.os.productName, { exact: false }).first().waitFor();
        await button("Copy report").click();
        await toast("Report copied").waitFor();
        const report = await page.evaluate(() => navigator.clipboard.readText());
        assert.ok(report.startsWith("Windows: "), report);
        assert.ok(report.includes(`Processor: ${hardware.cpuBrand}, `), report);
        if (hardware.hostname) assert.ok(!report.includes(hardware.hostname), "no computer name in the report");
    });

    test("the DNS benchmark ranks the loopback servers, and a provider is set and restored", async () => {
        await app.goBySidebar("Network");
        const adapters = await app.invoke("network_adapters");
        await button("Test DNS speed").click();
        const fastest = card("Fastest on your network");
        await fastest.getByText("Google Public DNS", { exact: false }).first().waitFor({ timeout: 20_000 });
        await button("Test again").waitFor();
        const row = (id) => page.locator(`[data-provider='${id}']`);
        await row("google").getByText("Fastest").waitFor();
        const ms = async (id) => Number((await row(id).locator(".row-metric").textContent()).replace(/ ms$/, ""));
        assert.ok((await ms("google")) < (await ms("quad9")), "google answers before quad9");
        assert.ok((await ms("quad9")) < (await ms("cloudflare")), "quad9 answers before cloudflare");
        assert.equal(await row("cloudflare-security").locator(".row-metric").textContent(), "—", "not measured");
        assert.equal(await row("automatic").locator(".row-metric").textContent(), "—", "the router's server stays unmeasured");
        writeFileSync(path.join(SHOTS, "network-ranked.png"), await app.still());

        if (adapters.length === 0) {
            console.log("no network adapter on this machine: setting DNS is not tried");
            return;
        }
        await row("quad9").getByRole("button", { name: "Use" }).click();
        const confirm = page.getByRole("dialog", { name: "Use Quad9?" });
        await confirm.getByRole("button", { name: "Change DNS" }).click();
        await toast("DNS changed").waitFor({ timeout: 20_000 });
        await row("quad9").getByRole("button", { name: "In use" }).waitFor();
        await card("Network adapter").getByText("Quad9", { exact: true }).waitFor();
        await button("Restore original DNS").click();
        await toast("Original DNS restored").waitFor({ timeout: 20_000 });
        await row("automatic").getByRole("button", { name: "In use" }).waitFor();
    });

    test("the open-ports form refuses reserved and invalid ports and looks up listeners", async () => {
        await app.goBySidebar("Open Ports");
        const field = page.getByRole("textbox", { name: "Port" });
        await field.fill("80a");
        assert.equal(await field.inputValue(), "80");
        await field.fill("65536");
        await page.getByText("Enter a port number between 1 and 65535.").waitFor();
        await field.fill("3389");
        await page.getByText("Port 3389 is used by Remote Desktop.", { exact: false }).waitFor();
        assert.equal(await button("Open port").isDisabled(), true);
        assert.equal(app.calls.filter((c) => c.cmd === "port_listeners" && c.args.port === 3389).length, 0);
        await page.getByText("No ports are open.").waitFor();
    });

    test("screenshots of each screen in both themes", async () => {
        await app.shootScreens(SHOTS, ["analysis", "gaming", "pc", "network", "ports"]);
        assert.deepEqual(app.errors, []);
    });
});
