// The page's size against its budget: every built file of the page, brotli-compressed as the
// executable embeds it. `node bench/page_bundle.mjs {build}/web/dist` (default build/release).

import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const BUDGET = 100 * 1024;
const dist = process.argv[2] ?? "build/release/web/dist";

function files(dir) {
    return readdirSync(dir).flatMap((name) => {
        const full = path.join(dir, name);
        return statSync(full).isDirectory() ? files(full) : [full];
    });
}

const totals = { js: [0, 0], css: [0, 0], other: [0, 0] };
for (const file of files(dist)) {
    const plain = readFileSync(file);
    const packed = brotliCompressSync(plain, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } });
    const kind = file.endsWith(".js") ? "js" : file.endsWith(".css") ? "css" : "other";
    totals[kind][0] += plain.length;
    totals[kind][1] += packed.length;
}
const all = totals.js[1] + totals.css[1] + totals.other[1];
for (const [kind, [plain, packed]] of Object.entries(totals)) {
    console.log(`${kind.padEnd(5)} ${String(plain).padStart(8)} bytes  ${String(packed).padStart(7)} brotli`);
}
console.log(`whole page ${all} bytes brotli of a ${BUDGET} budget (${((all / BUDGET) * 100).toFixed(1)} %)`);
if (all > BUDGET) {
    console.error("over budget");
    process.exit(1);
}
