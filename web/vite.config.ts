import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
    plugins: [react()],
    base: "/",
    build: {
        // The Chromium of WebView2 and WebKitGTK on Linux, both kept current by their systems: no
        // older syntax or CSS fallbacks for engines the page never runs in.
        target: ["chrome120", "safari18"],
        // The page runs only in the app's own Chromium and WebKit views, which preload modules
        // themselves.
        modulePreload: { polyfill: false },
        rolldownOptions: {
            output: {
                // The screens besides the dashboard come in one file after the first one.
                // What only those screens use goes with them; a module the first file needs must
                // not, or the first file would wait for the screens. Everything the first load
                // runs is that one first file, React with it, not a separate file of the code
                // both share.
                codeSplitting: {
                    includeDependenciesRecursively: false,
                    groups: [
                        {
                            name: "screens",
                            test: /\/src\/(pages\/(?!dashboard\/)|hooks\/(useAttempt|useInterval|useAsyncData)|components\/ComparisonView|frame\/saveQueue|ipc\/dialogs|format\/units)/,
                        },
                        { name: "index", tags: ["$initial"] },
                    ],
                },
            },
        },
    },
    test: {
        environment: "node",
        include: ["src/**/*.test.ts"],
    },
});
