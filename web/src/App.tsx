import { useEffect, useState } from "react";
import { api, errorText } from "./ipc";
import type { AppInfo } from "./ipc";

type Load = { state: "loading" } | { state: "ready"; info: AppInfo } | { state: "failed"; text: string };

export function App({ label }: { label: string }) {
    const [load, setLoad] = useState<Load>({ state: "loading" });

    useEffect(() => {
        let live = true;
        api.appInfo().then(
            (info) => live && setLoad({ state: "ready", info }),
            (error: unknown) => live && setLoad({ state: "failed", text: errorText(error) }),
        );
        return () => {
            live = false;
        };
    }, []);

    return (
        <main className="app">
            <h1>Veltra</h1>
            <p>
                Window: <span data-testid="window-label">{label}</span>
            </p>
            {load.state === "loading" && <p>Loading…</p>}
            {load.state === "failed" && (
                <p className="error" role="alert">
                    {load.text}
                </p>
            )}
            {load.state === "ready" && <pre data-testid="app-info">{JSON.stringify(load.info, null, 2)}</pre>}
        </main>
    );
}
