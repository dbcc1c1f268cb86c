// The page's size against its budget: every built file of the page, brotli-compressed as the
// executable embeds it, and what of it the first load runs.
// `node bench/page_bundle.mjs {build}/web/dist` (default build/release).

import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

// The whole page with every screen; React alone takes some 59 KB of it.
const BUDGET = 110 * 1024;
const dist = process.argv[2] ?? "build/release/web/dist";

function files(dir) {
    return readdirSync(dir).flatMap((name) => {
        const full = path.join(dir, name);
        return statSync(full).isDirectory() ? files(full) : [full];
    });
}

const packedSize = (plain) => brotliCompressSync(plain, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

const totals = { js: [0, 0], css: [0, 0], other: [0, 0] };
for (const file of files(dist)) {
    const plain = readFileSync(file);
    const packed = { length: packedSize(plain) };
    const kind = file.endsWith(".js") ? "js" : file.endsWith(".css") ? "css" : "other";
    totals[kind][0] += plain.length;
    totals[kind][1] += packed.length;
}
const all = totals.js[1] + totals.css[1] + totals.other[1];

for (const [kind, [plain, packed]] of Object.entries(totals)) {
    console.log(`${kind.padEnd(5)} ${String(plain).padStart(8)} bytes  ${String(packed).padStart(7)} brotli`);
}
console.log(`whole page ${all} bytes brotli of a ${BUDGET} budget (${((all / BUDGET) * 100).toFixed(1)} %)`);
// What the first load runs: the entry script and what it imports statically. The screens other
// than the dashboard must not be among it, or the first number would wait for their code.
const entry = /<script type="module"[^>]*src="\/([^"]+)"/.exec(readFileSync(path.join(dist, "index.html"), "utf8"))?.[1];
const firstLoad = new Set();
const visit = (file) => {
    if (firstLoad.has(file)) return;
    firstLoad.add(file);
    const code = readFileSync(path.join(dist, file), "utf8");
    for (const [, name] of code.matchAll(/(?:from|import)\s*["']\.\/([^"']+\.js)["']/g)) visit(path.posix.join(path.posix.dirname(file), name));
};
if (entry) visit(entry);
const firstBytes = [...firstLoad].reduce((sum, file) => sum + packedSize(readFileSync(path.join(dist, file))), 0);
console.log(`first load ${[...firstLoad].join(", ")}: ${firstBytes} bytes brotli`);
const early = [...firstLoad].filter((file) => /\/screens-/.test(file));
if (!entry || early.length > 0) {
    console.error(entry ? `the first load takes the other screens' code: ${early.join(", ")}` : "no entry script in index.html");
    process.exit(1);
}
if (all > BUDGET) {
    console.error("over budget");
    process.exit(1);
}
