import { useLayoutEffect, type RefObject } from "react";
import { canAnimate, prefersReducedMotion } from "./motion";

export interface InnerExit {
    selector: string;
    keyframes: Keyframe[];
}

const TIMING: KeyframeAnimationOptions = { duration: 180, easing: "cubic-bezier(0.4, 0, 1, 1)", fill: "forwards" };

// A closing panel fades out as a detached copy, since React removes the element itself at once.
export function useExitAnimation(ref: RefObject<HTMLElement | null>, keyframes: Keyframe[], inner?: InnerExit) {
    useLayoutEffect(() => {
        const element = ref.current;
        if (!element) return;
        return () => {
            if (prefersReducedMotion() || !canAnimate()) return;
            const box = element.getBoundingClientRect();
            const copy = element.cloneNode(true) as HTMLElement;
            queueMicrotask(() => {
                if (element.isConnected) return; // moved, not removed
                copy.setAttribute("aria-hidden", "true");
                copy.inert = true;
                Object.assign(copy.style, {
                    position: "fixed",
                    left: `${box.left}px`,
                    top: `${box.top}px`,
                    width: `${box.width}px`,
                    height: `${box.height}px`,
                    margin: "0",
                    pointerEvents: "none",
                    animation: "none",
                });
                document.body.appendChild(copy);
                const outer = copy.animate(keyframes, TIMING);
                const part = inner ? copy.querySelector<HTMLElement>(inner.selector) : null;
                if (part) {
                    part.style.animation = "none";
                    part.animate(inner!.keyframes, TIMING);
                }
                outer.onfinish = () => copy.remove();
            });
        };
        // The keyframes are constants of each caller.
    }, []);
}
