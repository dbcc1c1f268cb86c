import { prefersReducedMotion } from "../effects/motion";
import type { Settings } from "./settings";

const DARK_QUERY = "(prefers-color-scheme: dark)";

// "system" follows the operating system, dark when it cannot be asked.
type PreferenceQuery = ((query: string) => { matches: boolean }) | null;

export function shownTheme(theme: Settings["theme"], query: PreferenceQuery): "dark" | "light" {
    if (theme !== "system") return theme;
    if (!query) return "dark";
    return query(DARK_QUERY).matches ? "dark" : "light";
}

export function lookAttributes(
    settings: Settings,
    query: PreferenceQuery = typeof matchMedia === "function" ? (q) => matchMedia(q) : null,
) {
    return {
        theme: shownTheme(settings.theme, query),
        backdrop: settings.backdrop,
        accent: settings.accent,
        glass: settings.glass,
        motion: settings.motion,
    };
}

type ViewTransitionDocument = Document & { startViewTransition?: (update: () => void) => unknown };

export function applyLook(settings: Settings, root: HTMLElement = document.documentElement): void {
    const next = lookAttributes(settings);
    const write = () => {
        for (const [key, value] of Object.entries(next)) root.setAttribute(`data-${key}`, value);
        root.style.colorScheme = next.theme;
    };
    const previousAccent = root.getAttribute("data-accent");
    const changed = previousAccent !== null && (previousAccent !== next.accent || root.getAttribute("data-theme") !== next.theme);
    const doc = document as ViewTransitionDocument;
    if (changed && typeof doc.startViewTransition === "function" && !prefersReducedMotion()) {
        doc.startViewTransition(write);
    } else {
        write();
    }
}

export const colorSchemeQuery = DARK_QUERY;
