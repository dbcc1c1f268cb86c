import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ToastHost } from "./components/toasts";
import "./design/styles.css";
import { installPressEffect } from "./effects/press";
import { installSpringTimings } from "./effects/springTimings";
import { AppShell } from "./frame/AppShell";
import { SettingsStore } from "./frame/SettingsStore";
import { api, currentWindowLabel, invoke, listen } from "./ipc";
import type { HostEnv } from "./ipc";
import { MetricsStore } from "./metrics/MetricsStore";
import { MiniMonitorView } from "./views/MiniMonitorView";

installSpringTimings();
installPressEffect();

// Paths and addresses (class mono) and text fields keep the browser's menu for copying.
document.addEventListener("contextmenu", (event) => {
    if (event.target instanceof Element && event.target.closest("input, textarea, .mono")) return;
    event.preventDefault();
});

const label = currentWindowLabel(globalThis as unknown as HostEnv);

// Asked before anything renders: the connection opens and the first figures are on their way
// while React builds the page, and no other call queues in front of them.
const firstSnapshot = api.snapshot();

// The browser tests drive the page's own client through this handle. It grants nothing new:
// the policy lets no other script run on the page.
(globalThis as unknown as { __veltra: { invoke: typeof invoke; listen: typeof listen } }).__veltra = {
    invoke,
    listen,
};

createRoot(document.getElementById("root")!).render(
    <StrictMode>
        <SettingsStore>
            <ToastHost>
                <MetricsStore firstSnapshot={firstSnapshot}>{label === "mini" ? <MiniMonitorView /> : <AppShell />}</MetricsStore>
            </ToastHost>
        </SettingsStore>
    </StrictMode>,
);
