import { invoke } from "./api";

// The current window's operations through the shell; a host without them refuses, which the
// frame ignores.
const windowOperation = (name: string) => invoke(`plugin:window|${name}`).then(
    () => {},
    () => {},
);

export const minimizeWindow = () => windowOperation("minimize");
export const toggleMaximizeWindow = () => windowOperation("toggle_maximize");
export const closeWindow = () => windowOperation("close");

// A single press on a drag region moves the window, a double press maximises it. Fed by
// mousedown, whose detail counts the presses in every engine (pointerdown's is 0 in Chromium).
export function dragRegionDown(event: { button: number; detail: number; target: EventTarget | null }): void {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest("button, input, a, [data-no-drag]")) return;
    void windowOperation(event.detail >= 2 ? "internal_toggle_maximize" : "start_dragging");
}
