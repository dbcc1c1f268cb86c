export const ChartColors = {
    primary: "var(--accent)",
    secondary: "var(--chart-2)",
    cpu: "var(--accent)",
    mem: "var(--chart-2)",
    gpu: "var(--accent)",
    read: "var(--accent)",
    write: "var(--chart-2)",
    rx: "var(--accent)",
    tx: "var(--chart-2)",
} as const;
