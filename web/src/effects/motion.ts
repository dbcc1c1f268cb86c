// Whether animation is off: the user's motion setting on the root, or the system's request.
export function prefersReducedMotion(): boolean {
    if (typeof document === "undefined") return true;
    if (document.documentElement.dataset.motion === "reduced") return true;
    return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

// The web view can run element animations (Element.animate).
export function canAnimate(): boolean {
    return typeof Element !== "undefined" && typeof Element.prototype.animate === "function";
}
