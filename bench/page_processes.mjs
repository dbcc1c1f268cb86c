// The Process Manager's table with 600 processes in headless Chromium against the real
// executable: the time of one refresh (a new list sorted, filtered and drawn), of a sort
// (heading click) and of a filter (a typed search), each to the drawn table.
// `VELTRA_EXE=build/release/veltra node bench/page_processes.mjs [rounds]` (20 by default).

import { openVeltra } from "../tests/e2e/harness.mjs";

const ROWS = 600;
const rounds = Number(process.argv[2] ?? 20);
const BUDGET_MS = 16;

let generation = 0;
// A believable list that changes at every refresh, as the monitor's does.
function processList() {
    generation++;
    return Array.from({ length: ROWS }, (_, i) => ({
        pid: 1000 + i * 7,
        parentPid: i === 0 ? null : 1000,
        name: `process-${(i * 7919) % ROWS}.exe`,
        exePath: i % 5 === 0 ? null : `C:\\Program Files\\App ${i % 40}\\process-${i}.exe`,
        cpuPercent: ((i * 37 + generation * 11) % 1000) / 10,
        memoryBytes: ((i * 104729 + generation) % 5000) * 1048576,
        virtualBytes: 4 * 2 ** 30,
        diskReadBps: (i * generation) % 50000,
        diskWriteBps: (i * 3) % 20000,
        startTime: 1_700_000_000 + i,
        runTimeSecs: i % 9 === 0 ? null : i * 60,
        status: "Run",
        ownedByCurrentUser: i % 3 !== 0,
    }));
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The arrival of every message, noted before the page's own listener sees it.
function noteArrivals() {
    const Original = window.WebSocket;
    window.__arrived = 0;
    window.WebSocket = class extends Original {
        constructor(...args) {
            super(...args);
            this.addEventListener("message", () => (window.__arrived = performance.now()));
        }
    };
}

const app = await openVeltra();
try {
    const { page } = app;
    await app.finishSetup();
    await page.addInitScript(noteArrivals);
    await page.reload();
    app.ownMetrics = true;
    app.changeAnswer = (cmd, answer) => (cmd === "processes_list" && "ok" in answer ? { ...answer, ok: processList() } : answer);
    await app.goBySidebar("Process Manager");
    await page.getByText(`${ROWS} processes.`).waitFor();

    // From the input (or the list's arrival) to the table's commit and the layout of its rows.
    const timed = (step) =>
        page.evaluate(async (which) => {
            const table = document.querySelector("table.sticky tbody");
            const drawn = new Promise((resolve) => {
                const seen = new MutationObserver(() => {
                    seen.disconnect();
                    void document.body.offsetHeight;
                    resolve(performance.now());
                });
                seen.observe(table, { childList: true, subtree: true, characterData: true });
            });
            const start = performance.now();
            if (which === "sort") document.querySelectorAll("table.sticky .th-btn")[3].click();
            if (which === "filter") {
                const input = document.querySelector('input[aria-label="Search processes"]');
                const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
                set.call(input, input.value === "" ? "app 1" : "");
                input.dispatchEvent(new Event("input", { bubbles: true }));
            }
            const end = await drawn;
            // A refresh comes by the screen's own timer: measured from the list's arrival.
            return end - (which === "refresh" ? window.__arrived : start);
        }, step);

    const results = { sort: [], filter: [], refresh: [] };
    for (let i = 0; i < rounds; i++) {
        results.sort.push(await timed("sort"));
        results.filter.push(await timed("filter"));
    }
    for (let i = 0; i < Math.min(rounds, 8); i++) results.refresh.push(await timed("refresh"));

    console.log(`${ROWS} processes`);
    for (const [name, times] of Object.entries(results))
        console.log(`${name.padEnd(8)} median ${median(times).toFixed(2)} ms, max ${Math.max(...times).toFixed(2)} ms (${times.length} times)`);
    const worst = Math.max(...Object.values(results).map(median));
    console.log(worst < BUDGET_MS ? `every median within the ${BUDGET_MS} ms budget` : `over the ${BUDGET_MS} ms budget`);
} finally {
    await app.close();
}
