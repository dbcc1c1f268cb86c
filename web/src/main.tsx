import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { currentWindowLabel } from "./ipc";
import type { HostEnv } from "./ipc";
import "./styles.css";

const label = currentWindowLabel(globalThis as unknown as HostEnv);

createRoot(document.getElementById("root")!).render(
    <StrictMode>
        <App label={label} />
    </StrictMode>,
);
