// The dashboard in headless Chromium against the real executable. First, how soon after
// navigation it shows its first live number, against a bare page on the same bridge that asks
// for one snapshot and writes its CPU figure. Then the live charts fed 2 "metrics" events per
// second: script time per event, long tasks over 50 ms and the JS heap.
// `VELTRA_EXE=build/release/veltra node bench/page_metrics.mjs [seconds]` (60 by default).
// The history is first filled to its 600-sample window, so the heap should stay flat after.

import { CHROMIUM_FLAGS, metricsPayload, openVeltra } from "../tests/e2e/harness.mjs";

// The bare page is handed to the browser by the test, so the browser cannot tell it comes from
// loopback and would refuse it the connection to Veltra.
CHROMIUM_FLAGS.push("--disable-features=LocalNetworkAccessChecks");

const seconds = Number(process.argv[2] ?? 60);
const LOADS = 9;

// Runs before any script of the page: the time of the first frame in which a figure in percent
// stands in `selector` fully opaque, with no view transition under way. A number still fading
// in or blurred by an entrance is not shown yet.
function watchFirstNumber(veltraSelector) {
    const selector = location.pathname === "/bare" ? "#cpu" : veltraSelector;
    const shown = (element) => {
        if (!/^\d+(\.\d+)?\s?%$/.test(element.textContent.trim())) return false;
        for (let e = element; e; e = e.parentElement) {
            const style = getComputedStyle(e);
            if (Number(style.opacity) < 0.99 || /blur\((?!0px)/.test(style.filter)) return false;
        }
        return !document.activeViewTransition;
    };
    const frame = () => {
        const element = document.querySelector(selector);
        if (element && shown(element)) window.__firstNumber = performance.now();
        else requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
}

// The least a page on this bridge can do: one connection, one call, one number.
const BARE_PAGE = `<!doctype html><html><body><b id="cpu">—</b><script>
const socket = new WebSocket("ws://" + location.host + "/ipc");
const write = (s) => { if (s && s.cpu) document.getElementById("cpu").textContent = s.cpu.usagePercent.toFixed(0) + "%"; };
socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd: "get_snapshot", args: {} }));
socket.onmessage = (e) => { const m = JSON.parse(e.data); write(m.id === 1 ? m.ok : m.event === "metrics" ? m.payload : null); };
</script></body></html>`;

async function firstNumber(page, url) {
    await page.goto(url);
    await page.waitForFunction(() => window.__firstNumber !== undefined, null, { timeout: 20_000 });
    return page.evaluate(() => window.__firstNumber);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const app = await openVeltra();
try {
    const { page } = app;
    await app.finishSetup();

    const origin = new URL(page.url()).origin;
    // Only while the bare page loads: a route makes the browser pass every request through here,
    // which would slow Veltra's own files.
    const bareLoad = async () => {
        const fulfill = (route) => route.fulfill({ contentType: "text/html", body: BARE_PAGE });
        await page.route(`${origin}/bare`, fulfill);
        try {
            return await firstNumber(page, `${origin}/bare`);
        } finally {
            await page.unroute(`${origin}/bare`, fulfill);
        }
    };
    await page.addInitScript(watchFirstNumber, ".stat-card .stat-value");
    const bare = [];
    const veltra = [];
    // Alternated, so a busy moment of the machine falls on both.
    for (let i = 0; i < LOADS; i++) {
        bare.push(await bareLoad());
        veltra.push(await firstNumber(page, `${origin}/?window=main`));
    }
    const [b, v] = [median(bare), median(veltra)];
    console.log(`first live number: bare page ${b.toFixed(0)} ms, Veltra ${v.toFixed(0)} ms (x${(v / b).toFixed(1)}), median of ${LOADS} loads each`);
    app.ownMetrics = true; // the monitor's own ticks would interleave with the fed ones
    await page.getByRole("img", { name: "CPU and memory usage over time" }).waitFor();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    await page.evaluate(() => {
        window.__longTasks = [];
        new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
        }).observe({ type: "longtask", buffered: false });
    });

    let t = Date.now() + 1000;
    const send = () => app.emit("metrics", metricsPayload((t += 1000), { cpu: 30 + 20 * Math.sin(t / 9000), mem: 50 + (t % 7) }));
    for (let i = 0; i < 600; i++) {
        await send();
        if (i % 50 === 49) await page.waitForTimeout(20);
    }
    await page.waitForTimeout(1000);

    const heap = async () => {
        await cdp.send("HeapProfiler.collectGarbage");
        return (await cdp.send("Runtime.getHeapUsage")).usedSize;
    };
    const scriptTime = async () => {
        const { metrics } = await cdp.send("Performance.getMetrics");
        return metrics.find((m) => m.name === "ScriptDuration").value;
    };
    const heapBefore = await heap();
    const scriptBefore = await scriptTime();
    await page.evaluate(() => (window.__longTasks = []));

    const events = seconds * 2;
    const started = Date.now();
    for (let i = 0; i < events; i++) {
        await send();
        const next = started + (i + 1) * 500;
        await page.waitForTimeout(Math.max(0, next - Date.now()));
    }
    const scriptPerEvent = ((await scriptTime()) - scriptBefore) / events;
    const longTasks = await page.evaluate(() => window.__longTasks);
    const heapAfter = await heap();
    const history = await page.locator(".chart-legend").first().textContent();

    console.log(`events: ${events} over ${seconds} s after 600 warm-up samples`);
    console.log(`script time per event: ${(scriptPerEvent * 1000).toFixed(2)} ms`);
    console.log(`long tasks over 50 ms: ${longTasks.length}${longTasks.length ? ` (${longTasks.map((d) => d.toFixed(0)).join(", ")} ms)` : ""}`);
    console.log(`JS heap: ${(heapBefore / 1024).toFixed(0)} KiB -> ${(heapAfter / 1024).toFixed(0)} KiB (${(((heapAfter - heapBefore) / heapBefore) * 100).toFixed(1)} %)`);
    console.log(`legend at the end: ${history.trim()}`);
} finally {
    await app.close();
}
