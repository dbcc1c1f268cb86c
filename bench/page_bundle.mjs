// The page's size against its budget: every built file of the page, joined in the order the
// executable embeds them and brotli-compressed as one stream, as the build does; and what of it
// the first load runs. `node bench/page_bundle.mjs {build}/web/dist` (default build/release).

import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

// The whole page with every screen; React alone takes some 59 KB of it.
const BUDGET = 108 * 1024;
const dist = process.argv[2] ?? "build/release/web/dist";

function files(dir) {
    return readdirSync(dir).flatMap((name) => {
        const full = path.join(dir, name);
        return statSync(full).isDirectory() ? files(full) : [full];
    });
}

const packedSize = (plain) => brotliCompressSync(plain, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length;

const page = readFileSync(path.join(dist, "index.html"), "utf8");
// src/shell/embed_web.cmake's order: the page, the files it names, then the rest; the smaller
// before the larger in each part.
const built = files(dist).map((file) => path.relative(dist, file).split(path.sep).join("/")).sort();
const size = (file) => statSync(path.join(dist, file)).size;
const bySize = (list) => [...list].sort((a, b) => size(a) - size(b) || (a < b ? -1 : 1));
const named = [...new Set([...page.matchAll(/(?:src|href)="\/([^"]+)"/g)].map((m) => m[1]))].filter(
    (file) => built.includes(file) && file !== "index.html",
);
const order = ["index.html", ...bySize(named), ...bySize(built.filter((file) => file !== "index.html" && !named.includes(file)))];

const totals = { js: 0, css: 0, other: 0 };
for (const file of order) {
    const kind = file.endsWith(".js") ? "js" : file.endsWith(".css") ? "css" : "other";
    totals[kind] += statSync(path.join(dist, file)).size;
}
const stream = Buffer.concat(order.map((file) => readFileSync(path.join(dist, file))));
const all = packedSize(stream);

for (const [kind, plain] of Object.entries(totals)) console.log(`${kind.padEnd(5)} ${String(plain).padStart(8)} bytes`);
console.log(`whole page ${all} bytes brotli of a ${BUDGET} budget (${((all / BUDGET) * 100).toFixed(1)} %)`);
// What the first load runs: the entry script and what it imports statically. The screens other
// than the dashboard must not be among it, or the first number would wait for their code.
const entry = /<script type="module"[^>]*src="\/([^"]+)"/.exec(page)?.[1];
const firstLoad = new Set();
const visit = (file) => {
    if (firstLoad.has(file)) return;
    firstLoad.add(file);
    const code = readFileSync(path.join(dist, file), "utf8");
    for (const [, name] of code.matchAll(/(?:from|import)\s*["']\.\/([^"']+\.js)["']/g)) visit(path.posix.join(path.posix.dirname(file), name));
};
if (entry) visit(entry);
// The part of the stream the first load decodes: up to the end of the last of its files.
const firstEnd = Math.max(...["index.html", ...named, ...firstLoad].map((file) => order.indexOf(file)));
const firstBytes = packedSize(Buffer.concat(order.slice(0, firstEnd + 1).map((file) => readFileSync(path.join(dist, file)))));
console.log(`first load ${order.slice(0, firstEnd + 1).join(", ")}: ${firstBytes} bytes brotli`);
const early = [...firstLoad].filter((file) => /\/screens-/.test(file));
if (!entry || early.length > 0) {
    console.error(entry ? `the first load takes the other screens' code: ${early.join(", ")}` : "no entry script in index.html");
    process.exit(1);
}
if (all > BUDGET) {
    console.error("over budget");
    process.exit(1);
}
