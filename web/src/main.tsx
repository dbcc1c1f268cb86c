import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { currentWindowLabel, invoke, listen } from "./ipc";
import type { HostEnv } from "./ipc";
import "./styles.css";

const label = currentWindowLabel(globalThis as unknown as HostEnv);

// The browser test drives the page's own client through this handle. It grants nothing new:
// the policy lets no other script run on the page.
(globalThis as unknown as { __veltra: { invoke: typeof invoke; listen: typeof listen } }).__veltra = {
    invoke,
    listen,
};

createRoot(document.getElementById("root")!).render(
    <StrictMode>
        <App label={label} />
    </StrictMode>,
);
