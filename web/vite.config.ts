import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
    plugins: [react()],
    base: "/",
    test: {
        environment: "node",
        include: ["src/**/*.test.ts"],
    },
});
