const round = (v: number) => Math.round(v * 10) / 10;

// The tile: a superellipse of exponent 5, 96 vertices from the right-hand middle point.
const TILE = Array.from({ length: 96 }, (_, k) => {
    const t = (k * 3.75 * Math.PI) / 180;
    const c = Math.cos(t);
    const s = Math.sin(t);
    return `${round(256 + 240 * Math.sign(c) * Math.abs(c) ** 0.4)},${round(256 + 240 * Math.sign(s) * Math.abs(s) ** 0.4)}`;
}).join(" ");

const MARK = "M151 363V196A41 41 0 0 1 230.77 182.66L281.23 329.34A41 41 0 0 0 361 316V149";

export function AppLogo({ size = 32 }: { size?: number }) {
    const stroke = { fill: "none", strokeWidth: 55, strokeLinecap: "round", strokeLinejoin: "round" } as const;
    return (
        <svg className="app-logo" width={size} height={size} viewBox="0 0 512 512" role="img" aria-label="Veltra logo">
            <defs>
                <linearGradient id="vel-tile" x1="0.1" y1="0" x2="0.9" y2="1">
                    <stop offset="0" stopColor="#9184ff" />
                    <stop offset="0.5" stopColor="#5e4bea" />
                    <stop offset="1" stopColor="#2c1d9c" />
                </linearGradient>
                <radialGradient id="vel-glow" cx="0.28" cy="0.08" r="0.75">
                    <stop offset="0" stopColor="#fff" stopOpacity="0.36" />
                    <stop offset="1" stopColor="#fff" stopOpacity="0" />
                </radialGradient>
                <linearGradient id="vel-rim" x1="0" y1="0" x2="0" y2="1">
                    <stop offset="0" stopColor="#fff" stopOpacity="0.62" />
                    <stop offset="0.35" stopColor="#fff" stopOpacity="0.1" />
                    <stop offset="1" stopColor="#fff" stopOpacity="0.22" />
                </linearGradient>
                <linearGradient id="vel-mark" gradientUnits="userSpaceOnUse" x1="140" y1="150" x2="380" y2="370">
                    <stop offset="0" stopColor="#fff" />
                    <stop offset="0.6" stopColor="#f1eeff" />
                    <stop offset="1" stopColor="#cbc3ff" />
                </linearGradient>
            </defs>
            <polygon points={TILE} fill="url(#vel-tile)" />
            <polygon points={TILE} fill="url(#vel-glow)" />
            <path d={MARK} transform="translate(0 10)" stroke="#1a0f6b" strokeOpacity={0.32} {...stroke} />
            <path d={MARK} stroke="url(#vel-mark)" {...stroke} />
            <polygon points={TILE} fill="none" stroke="url(#vel-rim)" strokeWidth={5} />
        </svg>
    );
}
