// Engine features the effects depend on, probed once at run time. Where one is missing the
// plain form is used: the style sheet's cubic-bezier springs, blurred glass without refraction.

function supports(property: string, value: string): boolean {
    return typeof CSS !== "undefined" && typeof CSS.supports === "function" && CSS.supports(property, value);
}

// CSS linear() easing (the sampled spring curves).
export const hasLinearEasing = (): boolean => supports("transition-timing-function", "linear(0, 0.5, 1)");

// An SVG filter inside backdrop-filter. WebKit parses url() there but draws nothing through it,
// so only an engine that also offers navigator.userAgentData (Blink) gets the refracting lens.
export const hasBackdropSvgFilter = (): boolean =>
    supports("backdrop-filter", "url(#probe) blur(1px)") &&
    typeof navigator !== "undefined" &&
    "userAgentData" in navigator;
