// Damped springs, stepped by their exact solution so a long frame cannot make them unstable.

export interface SpringPreset {
    response: number; // seconds of one undamped period
    damping: number; // 1 is critical
}

export const springPresets = {
    snap: { response: 0.22, damping: 1 },
    smooth: { response: 0.38, damping: 0.86 },
    press: { response: 0.36, damping: 0.62 },
    bouncy: { response: 0.48, damping: 0.68 },
} satisfies Record<string, SpringPreset>;

export type SpringPresetName = keyof typeof springPresets;

export const lensMovement: SpringPreset = { response: 0.42, damping: 0.78 };

export class Spring {
    velocity = 0;
    constructor(public value = 0) {}

    set(value: number): void {
        this.value = value;
        this.velocity = 0;
    }

    // True while moving, false once at rest (then exactly on the target).
    step(target: number, preset: SpringPreset, dt: number, tolerance = 0.05): boolean {
        const w = (2 * Math.PI) / preset.response;
        const z = preset.damping;
        const p = this.value - target;
        const q = this.velocity;
        let x: number;
        let v: number;
        if (z > 0.999) {
            const a = q + w * p;
            const g = Math.exp(-w * dt);
            x = (p + a * dt) * g;
            v = (q - w * a * dt) * g;
        } else {
            const wd = w * Math.sqrt(1 - z * z);
            const g = Math.exp(-z * w * dt);
            const b = (q + z * w * p) / wd;
            x = g * (p * Math.cos(wd * dt) + b * Math.sin(wd * dt));
            v = g * (q * Math.cos(wd * dt) - (z * w * b + wd * p) * Math.sin(wd * dt));
        }
        this.value = target + x;
        this.velocity = v;
        if (Math.abs(x) < tolerance && Math.abs(v) < 60 * tolerance) {
            this.set(target);
            return false;
        }
        return true;
    }
}

const SAMPLE_DT = 1 / 240;
const MAX_SAMPLES = 480;
const CURVE_POINTS = 28;

// The spring's path from 0 to 1 as a CSS linear() curve and its length.
export function springEasing(preset: SpringPreset): { easing: string; duration: number } {
    const spring = new Spring(0);
    const values = [0];
    while (values.length < MAX_SAMPLES && spring.step(1, preset, SAMPLE_DT, 0.001)) values.push(spring.value);
    const samples: string[] = [];
    for (let i = 0; i < CURVE_POINTS; i++) {
        samples.push(values[Math.round((i / CURVE_POINTS) * (values.length - 1))].toFixed(3));
    }
    return {
        easing: `linear(${samples.join(", ")}, 1)`,
        duration: Math.round(values.length * SAMPLE_DT * 1000),
    };
}
