import { useEffect, useRef } from "react";
import { hasBackdropSvgFilter } from "./features";

export interface LensProfile {
    refraction: number;
    depth: number;
    outerRefraction: number;
    outerDepth: number;
    dispersion: number;
    solid: boolean;
}

export const lensProfiles = {
    regular: { refraction: 17, depth: 13, outerRefraction: 3, outerDepth: 4, dispersion: 0.1, solid: true },
    thick: { refraction: 34, depth: 26, outerRefraction: 4, outerDepth: 5, dispersion: 0.1, solid: true },
    lens: { refraction: 20, depth: 9.4, outerRefraction: 6, outerDepth: 1.6, dispersion: 0.17, solid: false },
} satisfies Record<string, LensProfile>;

export type GlassStrength = keyof typeof lensProfiles;

const edge = (t: number) => {
    const u = 1 - Math.min(Math.max(t, 0), 1);
    return 1 - Math.sqrt(Math.max(1 - u * u, 0));
};

// The bend at inner distance s from the edge: a narrow outward bend, then the inward one.
export function bend(profile: LensProfile, s: number): number {
    return profile.outerRefraction * edge(s / profile.outerDepth) - profile.refraction * edge(s / profile.depth);
}

export function mapScale(profile: LensProfile): number {
    return 2 * Math.max(Math.abs(bend(profile, 0)), Math.abs(bend(profile, profile.outerDepth)), 1);
}

// RGBA pixels of the displacement map of a rounded rectangle: red and green carry the normal
// times the bend, 127.5 meaning no displacement.
export function displacementPixels(width: number, height: number, radius: number, profile: LensProfile) {
    const scale = mapScale(profile);
    const pixels = new Uint8ClampedArray(width * height * 4);
    const hw = width / 2;
    const hh = height / 2;
    for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
            const px = x + 0.5 - hw;
            const py = y + 0.5 - hh;
            const a = Math.abs(px) - hw + radius;
            const b = Math.abs(py) - hh + radius;
            const sx = px < 0 ? -1 : 1;
            const sy = py < 0 ? -1 : 1;
            let distance: number;
            let nx = 0;
            let ny = 0;
            if (a > 0 && b > 0) {
                const length = Math.hypot(a, b) || 1;
                distance = Math.hypot(a, b) - radius;
                nx = (sx * a) / length;
                ny = (sy * b) / length;
            } else if (a > b) {
                distance = a - radius;
                nx = sx;
            } else {
                distance = b - radius;
                ny = sy;
            }
            const k = distance < 0 && -distance < profile.depth ? bend(profile, -distance) / scale : 0;
            const i = (y * width + x) * 4;
            pixels[i] = 127.5 + nx * k * 255;
            pixels[i + 1] = 127.5 + ny * k * 255;
            pixels[i + 2] = 128;
            pixels[i + 3] = 255;
        }
    }
    return { pixels, scale };
}

interface GlassMap {
    url: string;
    scale: number;
}

const MAP_CACHE_SIZE = 40;
const mapCache = new Map<string, GlassMap>();

function displacementMap(width: number, height: number, radius: number, strength: GlassStrength): GlassMap | null {
    const key = [width, height, radius, strength].join("x");
    const hit = mapCache.get(key);
    if (hit) return hit;
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) return null;
    const { pixels, scale } = displacementPixels(width, height, radius, lensProfiles[strength]);
    context.putImageData(new ImageData(pixels, width, height), 0, 0);
    const map = { url: canvas.toDataURL("image/png"), scale };
    // Oldest first out: a Map keeps insertion order.
    if (mapCache.size >= MAP_CACHE_SIZE) mapCache.delete(mapCache.keys().next().value as string);
    mapCache.set(key, map);
    return map;
}

const SVG = "http://www.w3.org/2000/svg";

function svg<K extends keyof SVGElementTagNameMap>(name: K, attributes: Record<string, string | number>) {
    const element = document.createElementNS(SVG, name);
    for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
    return element;
}

function filterHost(): SVGSVGElement {
    let host = document.querySelector<SVGSVGElement>("svg.glass-filters");
    if (!host) {
        host = svg("svg", { class: "glass-filters", width: 0, height: 0, "aria-hidden": "true" });
        host.style.position = "absolute";
        document.body.appendChild(host);
    }
    return host;
}

const WARM = "1 0 0 0 0  0 .5 0 0 0  0 0 0 0 0  0 0 0 1 0";
const COLD = "0 0 0 0 0  0 .5 0 0 0  0 0 1 0 0  0 0 0 1 0";
const DOUBLE = "2 0 0 0 0  0 2 0 0 0  0 0 2 0 0  0 0 0 1 0";

function primitives(map: GlassMap, width: number, height: number, profile: LensProfile): SVGElement[] {
    const box = { x: 0, y: 0, width, height };
    const displaced = (name: string, scale: number, matrix: string) => [
        svg("feDisplacementMap", {
            in: "SourceGraphic",
            in2: "map",
            scale: scale.toFixed(2),
            xChannelSelector: "R",
            yChannelSelector: "G",
            result: `${name}-bent`,
        }),
        svg("feColorMatrix", { in: `${name}-bent`, type: "matrix", values: matrix, result: name }),
    ];
    const out: SVGElement[] = [
        svg("feImage", { ...box, href: map.url, preserveAspectRatio: "none", result: "map" }),
        ...displaced("warm", map.scale * (1 + profile.dispersion), WARM),
        ...displaced("cold", map.scale * (1 - profile.dispersion), COLD),
        svg("feComposite", { in: "warm", in2: "cold", operator: "arithmetic", k1: 0, k2: 0.5, k3: 0.5, k4: 0, result: "mixed" }),
        svg("feColorMatrix", { in: "mixed", type: "matrix", values: DOUBLE, result: "bent" }),
    ];
    if (profile.solid) {
        out.push(svg("feFlood", { ...box, class: "glass-base", result: "base" }));
        out.push(svg("feComposite", { in: "bent", in2: "base", operator: "over" }));
    }
    return out;
}

// The filter a panel of this size gets: none below 4 x 4; the radius at most half of each side.
export function panelShape(width: number, height: number, radius: number) {
    const w = Math.round(width);
    const h = Math.round(height);
    if (w < 4 || h < 4) return null;
    return { width: w, height: h, radius: Math.min(radius, w / 2, h / 2) };
}

let filterCount = 0;

// The refracting glass of one panel: its own SVG filter, kept to the element's size and corner
// radius while the element lives.
export class GlassLens {
    private readonly element: HTMLElement;
    private readonly strength: GlassStrength;
    private readonly id = `glass-${++filterCount}`;
    private readonly filter = svg("filter", { id: this.id, filterUnits: "userSpaceOnUse", "color-interpolation-filters": "sRGB" });
    private readonly observer: ResizeObserver;
    private last = "";
    private timer: ReturnType<typeof setTimeout> | undefined;

    constructor(element: HTMLElement, strength: GlassStrength) {
        this.element = element;
        this.strength = strength;
        this.update();
        this.observer = new ResizeObserver(() => {
            clearTimeout(this.timer);
            this.timer = setTimeout(() => this.update(), 60);
        });
        this.observer.observe(element);
    }

    private update() {
        const { element, filter, strength } = this;
        const radius = parseFloat(getComputedStyle(element).borderTopLeftRadius) || 0;
        const shape = panelShape(element.offsetWidth, element.offsetHeight, radius);
        if (!shape) return;
        const key = `${shape.width}x${shape.height}x${shape.radius}`;
        if (key === this.last) return;
        const map = displacementMap(shape.width, shape.height, shape.radius, strength);
        if (!map) return;
        this.last = key;
        if (!filter.isConnected) filterHost().appendChild(filter);
        for (const [name, value] of Object.entries({ x: 0, y: 0, width: shape.width, height: shape.height })) {
            filter.setAttribute(name, String(value));
        }
        filter.replaceChildren(...primitives(map, shape.width, shape.height, lensProfiles[strength]));
        element.style.setProperty("--lens", `url(#${this.id})`);
    }

    dispose() {
        this.observer.disconnect();
        clearTimeout(this.timer);
        // Kept a little longer: an exit animation's copy still draws through it.
        setTimeout(() => this.filter.remove(), 600);
    }
}

export function useGlass<T extends HTMLElement>(strength: GlassStrength) {
    const ref = useRef<T>(null);
    useEffect(() => {
        const element = ref.current;
        if (!element || typeof ResizeObserver === "undefined" || !hasBackdropSvgFilter()) return;
        const lens = new GlassLens(element, strength);
        return () => lens.dispose();
    }, [strength]);
    return ref;
}
