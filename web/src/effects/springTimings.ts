import { hasLinearEasing } from "./features";
import { springEasing, springPresets } from "./spring";

// Replaces the style sheet's cubic-bezier stand-ins by the sampled springs, where linear() exists.
export function installSpringTimings(root: HTMLElement = document.documentElement): void {
    if (!hasLinearEasing()) return;
    for (const name of ["snap", "smooth", "press", "bouncy"] as const) {
        const { easing, duration } = springEasing(springPresets[name]);
        root.style.setProperty(`--e-${name}`, easing);
        root.style.setProperty(`--d-${name}`, `${duration}ms`);
    }
}
