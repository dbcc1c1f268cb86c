import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
    plugins: [react()],
    base: "/",
    build: {
        rolldownOptions: {
            output: {
                // The screens besides the dashboard come in one file after the first one: every
                // file is compressed alone, so one per screen would cost more than it saves.
                // What only those screens use goes with them; a module the first file needs must
                // not, or the first file would wait for the screens.
                codeSplitting: {
                    includeDependenciesRecursively: false,
                    groups: [
                        {
                            name: "screens",
                            test: /\/src\/(pages\/(?!dashboard\/)|hooks\/(useAttempt|useInterval|useAsyncData)|components\/ComparisonView|frame\/saveQueue|ipc\/dialogs|format\/units)/,
                        },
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
