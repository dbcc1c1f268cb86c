import { useEffect, useLayoutEffect, useRef } from "react";
import { useGlass } from "./glass";
import { prefersReducedMotion } from "./motion";
import { Spring, lensMovement, springPresets } from "./spring";

interface Target {
    x: number;
    y: number;
    width: number;
    height: number;
}

function measure(box: HTMLElement, item: HTMLElement): Target {
    let x = 0;
    let y = 0;
    for (let node: HTMLElement | null = item; node && node !== box; node = node.offsetParent as HTMLElement | null) {
        x += node.offsetLeft;
        y += node.offsetTop;
    }
    return { x: x + item.offsetWidth / 2, y: y + item.offsetHeight / 2, width: item.offsetWidth, height: item.offsetHeight };
}

// The stretch of the moving lens: longer along its travel, thinner across it.
export function lensStretch(vx: number, vy: number) {
    const n = Math.min(Math.hypot(vx, vy) / 9000, 0.16);
    const horizontal = Math.abs(vx) > Math.abs(vy);
    return horizontal ? { x: 1 + n, y: 1 - 0.7 * n } : { x: 1 - 0.35 * n, y: 1 + 1.6 * n };
}

export function useSlidingLens(selector: string, value: unknown) {
    const box = useRef<HTMLDivElement>(null);
    const lens = useGlass<HTMLDivElement>("lens");
    const state = useRef({ placed: false, frame: 0, springs: [new Spring(), new Spring(), new Spring(), new Spring()] });

    const draw = (target: Target, el: HTMLElement) => {
        const [x, y, w, h] = state.current.springs;
        const stretch = lensStretch(x.velocity, y.velocity);
        el.style.width = `${target.width}px`;
        el.style.height = `${target.height}px`;
        el.style.transform =
            `translate(${(x.value - target.width / 2).toFixed(2)}px, ${(y.value - target.height / 2).toFixed(2)}px) ` +
            `scale(${((w.value / target.width) * stretch.x).toFixed(4)}, ${((h.value / target.height) * stretch.y).toFixed(4)})`;
    };

    const place = (animate: boolean) => {
        const container = box.current;
        const el = lens.current;
        if (!container || !el) return;
        cancelAnimationFrame(state.current.frame);
        const item = container.querySelector<HTMLElement>(selector);
        const springs = state.current.springs;
        if (!item) {
            el.style.visibility = "hidden";
            el.classList.remove("lifted");
            state.current.placed = false;
            return;
        }
        const target = measure(container, item);
        const goals = [target.x, target.y, target.width, target.height];
        el.style.visibility = "";
        if (!animate || !state.current.placed || prefersReducedMotion()) {
            springs.forEach((spring, i) => spring.set(goals[i]));
            el.classList.remove("lifted");
            state.current.placed = true;
            draw(target, el);
            return;
        }
        el.classList.add("lifted");
        let last = performance.now();
        const frame = (now: number) => {
            const dt = Math.min((now - last) / 1000, 1 / 30);
            last = now;
            let moving = false;
            springs.forEach((spring, i) => {
                moving = spring.step(goals[i], i < 2 ? lensMovement : springPresets.smooth, dt) || moving;
            });
            draw(target, el);
            if (moving) state.current.frame = requestAnimationFrame(frame);
            else el.classList.remove("lifted");
        };
        state.current.frame = requestAnimationFrame(frame);
    };

    useLayoutEffect(() => {
        place(true);
    }, [value, selector]);

    useEffect(() => {
        const container = box.current;
        if (!container || typeof ResizeObserver === "undefined") return;
        let first = true;
        const observer = new ResizeObserver(() => {
            if (first) {
                first = false;
                return;
            }
            place(false);
        });
        observer.observe(container);
        const frame = state.current;
        return () => {
            observer.disconnect();
            cancelAnimationFrame(frame.frame);
        };
    }, []);

    return { box, lens };
}
