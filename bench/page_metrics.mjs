// The dashboard with live charts fed 2 "metrics" events per second, in headless Chromium
// against the real executable: script time per event, long tasks over 50 ms and the JS heap.
// `VELTRA_EXE=build/release/veltra node bench/page_metrics.mjs [seconds]` (60 by default).
// The history is first filled to its 600-sample window, so the heap should stay flat after.

import { metricsPayload, openVeltra } from "../tests/e2e/harness.mjs";

const seconds = Number(process.argv[2] ?? 60);
const app = await openVeltra();
try {
    const { page } = app;
    await app.finishSetup();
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
