// The open-ports screen and the connection check against a real router: Veltra and the browser
// run inside a client network namespace of this test, behind a router namespace running
// miniupnpd, with the connection check's internet target in the test's "internet" namespace.
// Screenshots of both screens in both themes are kept in e2e-screens/ of the working folder.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe } from "node:test";
import { openVeltra, skipReason, testsOn } from "./harness.mjs";
import { CLIENT, INTERNET, ROUTER_EXTERNAL, ROUTER_LAN, RouterNamespaces, namespaceSkipReason } from "./namespaces.mjs";

const SHOTS = path.join(process.cwd(), "e2e-screens");
const skip = skipReason || namespaceSkipReason();
if (skip) console.log(`# skipped: ${skip}`);

describe("the router screens inside the test's own network", { skip }, () => {
    let spaces;
    let app;
    const test = testsOn(() => app);
    let page;

    before(async () => {
        spaces = await RouterNamespaces.create();
        app = await openVeltra({
            netns: spaces.client,
            // The namespace's own router is the one to discover.
            env: { VELTRA_TEST_MODE: "1", VELTRA_TEST_INTERNET_TARGET: INTERNET, VELTRA_TEST_ROUTER: "" },
        });
        page = app.page;
        mkdirSync(SHOTS, { recursive: true });
        await app.finishSetup();
    });

    after(async () => {
        try {
            if (app) {
                const end = await app.close();
                assert.deepEqual(end, { code: 0, signal: null }, "veltra stops cleanly on SIGTERM");
                // The port the screenshots left open is closed on the way out.
                const listing = spaces.upnpListing();
                assert.ok(!listing.includes("'Veltra 25565'"), `closed when Veltra quits:\n${listing}`);
            }
        } finally {
            await spaces?.close();
        }
    });

    const card = (title) => page.locator(".card", { has: page.getByRole("heading", { name: title, exact: true }) });
    const toast = (text) => app.toast(text);
    const secondsLeft = (text) => {
        const [m, s] = text.trim().split(":").map(Number);
        return m * 60 + s;
    };

    test("a port opened from the page is on the router, counts down, and is gone once closed", async () => {
        await app.goBySidebar("Open Ports");
        const connection = card("Your connection");
        await connection.getByText(`${ROUTER_LAN} via UPnP`).waitFor({ timeout: 20_000 });
        await connection.getByText(CLIENT, { exact: true }).waitFor();
        await connection.getByText(ROUTER_EXTERNAL, { exact: true }).waitFor();
        // A documentation address is not public: the page says forwards cannot be reached.
        await connection.getByText("is not a public address", { exact: false }).waitFor();

        await page.getByRole("textbox", { name: "Port" }).fill("4000");
        await page.getByRole("combobox", { name: "Protocol" }).selectOption("both");
        await page.getByRole("combobox", { name: "Keep open for" }).selectOption("15");
        await page.getByRole("button", { name: "Open port", exact: true }).click();
        const dialog = page.getByRole("dialog", { name: "Open port 4000 to the internet?" });
        await dialog.getByText("For the next 15 minutes", { exact: false }).waitFor();
        await dialog.getByRole("button", { name: "Open port" }).click();
        await toast("Port 4000 is open").waitFor({ timeout: 20_000 });

        const row = page.locator('.list-row[data-port="4000"]');
        await row.getByText("TCP + UDP", { exact: true }).waitFor();
        await row.getByText(`${ROUTER_EXTERNAL}:4000`, { exact: true }).waitFor();
        await row.getByText(`Forwarded to ${CLIENT}:4000`, { exact: false }).waitFor();
        const countdown = row.locator(".row-metric .mono");
        const first = secondsLeft(await countdown.textContent());
        assert.ok(first > 14 * 60 && first <= 15 * 60, `a fresh 15-minute forward shows ${first} s left`);
        await page.waitForFunction(
            ([el, before]) => {
                const [m, s] = el.textContent.trim().split(":").map(Number);
                return m * 60 + s < before;
            },
            [await countdown.elementHandle(), first],
            { timeout: 5_000 },
        );

        let listing = spaces.upnpListing();
        for (const protocol of ["TCP", "UDP"])
            assert.ok(
                listing.includes(`${protocol}  4000->${CLIENT}:4000  'Veltra 4000'`),
                `${protocol} on the IGD:\n${listing}\n${spaces.igdOutput()}`,
            );

        await row.getByRole("button", { name: "Close now" }).click();
        await toast("Port 4000 closed").waitFor({ timeout: 20_000 });
        await row.waitFor({ state: "detached" });
        await page.getByText("No ports are open.").waitFor();
        listing = spaces.upnpListing();
        assert.ok(!listing.includes("Veltra 4000"), `closed on the IGD too:\n${listing}`);
    });

    test("the connection check reaches the router and the test's internet without loss", async () => {
        await app.goBySidebar("Network");
        const check = card("Connection check");
        await check.getByRole("button", { name: "Check connection" }).click();
        await check.getByRole("button", { name: "Check again" }).waitFor({ timeout: 30_000 });
        const router = check.locator('[data-panel="Your router"]');
        const internet = check.locator('[data-panel="Internet"]');
        await router.getByText(ROUTER_LAN, { exact: true }).waitFor();
        await internet.getByText(INTERNET, { exact: true }).waitFor();
        for (const panel of [router, internet]) {
            await panel.getByText("0 of 20", { exact: true }).waitFor();
            await panel.getByText("Good", { exact: true }).waitFor();
            assert.match(await panel.locator(".big-value").textContent(), /^\d+(\.\d)? ms$/);
        }
        // Neither series is slow, so there is no advice to give.
        assert.equal(await check.locator("p.small").count(), 0);
    });

    test("screenshots of both screens in both themes with the real answers", async () => {
        await app.goBySidebar("Open Ports");
        await page.getByRole("textbox", { name: "Port" }).fill("25565");
        await page.getByRole("button", { name: "Open port", exact: true }).click();
        await page.getByRole("dialog").getByRole("button", { name: "Open port" }).click();
        await page.locator('.list-row[data-port="25565"]').waitFor({ timeout: 20_000 });
        // The pictures are of the page, not of the toasts over its rows.
        for (const dismiss of await page.locator(".toast").getByRole("button", { name: "Dismiss" }).all()) await dismiss.click();
        await page.locator(".toast").first().waitFor({ state: "detached" });
        await app.shootScreens(SHOTS, ["ports", "network"], {
            prefix: "router-",
            ready: async (id) => {
                if (id !== "network") return;
                const check = card("Connection check");
                await check.getByRole("button", { name: /Check connection|Check again/ }).click();
                await check.getByRole("button", { name: "Check again" }).waitFor({ timeout: 30_000 });
            },
        });
        assert.deepEqual(app.errors, []);
    });
});
