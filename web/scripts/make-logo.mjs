// Writes public/logo.svg. Run with `npm run logo` after changing the drawing; the output is committed.
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

const num = (v) => {
    const r = Math.round(v * 10) / 10;
    return Object.is(r, -0) ? "0" : String(r);
};

// Superellipse |x|^5 + |y|^5 = 1 scaled to a half-width of 240 around the centre, 96 vertices
// starting at the right-hand middle point.
function tilePoints() {
    const points = [];
    for (let k = 0; k < 96; k++) {
        const t = (k * 3.75 * Math.PI) / 180;
        const c = Math.cos(t);
        const s = Math.sin(t);
        const x = 256 + 240 * Math.sign(c) * Math.abs(c) ** 0.4;
        const y = 256 + 240 * Math.sign(s) * Math.abs(s) ** 0.4;
        points.push(`${num(x)},${num(y)}`);
    }
    return points.join(" ");
}

// The mark: up the left side, over a bend of radius 41, diagonally down through the centre,
// under a second bend and up the right side. The shape is point-symmetric about (256, 256),
// so the diagonal is the inner tangent of the two bends that passes through the centre.
function markPath() {
    const r = 41;
    const c1 = { x: 151 + r, y: 196 };
    const dx = 256 - c1.x;
    const dy = 256 - c1.y;
    const angle = Math.atan2(dy, dx) - Math.acos(r / Math.hypot(dx, dy));
    const t1 = { x: c1.x + r * Math.cos(angle), y: c1.y + r * Math.sin(angle) };
    const t2 = { x: 512 - t1.x, y: 512 - t1.y };
    const p = (v) => String(Math.round(v * 100) / 100);
    return (
        `M151 363V196A${r} ${r} 0 0 1 ${p(t1.x)} ${p(t1.y)}` +
        `L${p(t2.x)} ${p(t2.y)}A${r} ${r} 0 0 0 361 ${512 - 196}V149`
    );
}

export function logoSvg() {
    const tile = tilePoints();
    const mark = markPath();
    const stroke = `fill="none" stroke-width="55" stroke-linecap="round" stroke-linejoin="round"`;
    return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512" role="img" aria-label="Veltra logo">
  <defs>
    <linearGradient id="bg" x1="0.1" y1="0" x2="0.9" y2="1">
      <stop offset="0" stop-color="#9184ff"/>
      <stop offset="0.5" stop-color="#5e4bea"/>
      <stop offset="1" stop-color="#2c1d9c"/>
    </linearGradient>
    <radialGradient id="glow" cx="0.28" cy="0.08" r="0.75">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.36"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0"/>
    </radialGradient>
    <linearGradient id="rim" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#ffffff" stop-opacity="0.62"/>
      <stop offset="0.35" stop-color="#ffffff" stop-opacity="0.1"/>
      <stop offset="1" stop-color="#ffffff" stop-opacity="0.22"/>
    </linearGradient>
    <linearGradient id="mark" gradientUnits="userSpaceOnUse" x1="140" y1="150" x2="380" y2="370">
      <stop offset="0" stop-color="#ffffff"/>
      <stop offset="0.6" stop-color="#f1eeff"/>
      <stop offset="1" stop-color="#cbc3ff"/>
    </linearGradient>
  </defs>
  <polygon points="${tile}" fill="url(#bg)"/>
  <polygon points="${tile}" fill="url(#glow)"/>
  <path d="${mark}" transform="translate(0 10)" stroke="#1a0f6b" stroke-opacity="0.32" ${stroke}/>
  <path d="${mark}" stroke="url(#mark)" ${stroke}/>
  <polygon points="${tile}" fill="none" stroke="url(#rim)" stroke-width="5"/>
</svg>
`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    writeFileSync(new URL("../public/logo.svg", import.meta.url), logoSvg());
}
