import { prefersReducedMotion } from "./motion";

export const PRESSABLE = ".btn, .tab, .seg-item, .nav-item, .address, .preset, .swatch, .search-pill";

// The rubber-band pull of a held control: follows the pointer at first, never beyond `limit`.
export function pull(distance: number, limit: number): number {
    return Math.sign(distance) * (1 - 1 / ((0.55 * Math.abs(distance)) / limit + 1)) * limit;
}

export function pullLimit(height: number): number {
    return Math.min(Math.max(0.25 * height, 4), 10);
}

export function installPressEffect(doc: Document = document): void {
    let held: { control: HTMLElement; x: number; y: number } | null = null;

    const release = () => {
        if (!held) return;
        held.control.removeAttribute("data-press");
        held.control.style.removeProperty("translate");
        held = null;
    };

    doc.addEventListener("pointerdown", (event) => {
        if (event.button !== 0 || !(event.target instanceof Element)) return;
        const control = event.target.closest<HTMLElement>(PRESSABLE);
        if (!control || control.matches(":disabled, [aria-disabled='true']")) return;
        release();
        const box = control.getBoundingClientRect();
        control.style.setProperty("--px", `${event.clientX - box.left}px`);
        control.style.setProperty("--py", `${event.clientY - box.top}px`);
        control.setAttribute("data-press", "");
        held = { control, x: event.clientX, y: event.clientY };
    });
    doc.addEventListener("pointermove", (event) => {
        if (!held || prefersReducedMotion()) return;
        const limit = pullLimit(held.control.offsetHeight);
        const dx = pull(event.clientX - held.x, limit);
        const dy = pull(event.clientY - held.y, limit);
        held.control.style.setProperty("translate", `${dx.toFixed(2)}px ${dy.toFixed(2)}px`);
    });
    doc.addEventListener("pointerup", release);
    doc.addEventListener("pointercancel", release);
    doc.defaultView?.addEventListener("blur", release);
}
