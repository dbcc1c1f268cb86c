// The outline icons: one path each in a 24 x 24 box, stroked in the text colour.
export const iconSet = {
    dashboard: "M4 4h7v9H4zM13 4h7v5h-7zM13 11h7v9h-7zM4 15h7v5H4z",
    optimizer: "M12 3l2.8 5.7 6.2.9-4.5 4.4 1 6.2L12 17.3 6.5 20.2l1-6.2L3 9.6l6.2-.9z",
    tweaks: "M6 4v16M12 4v16M18 4v16M4 8h4M10 15h4M16 10h4",
    memory: "M3 8h18v8H3zM7 8v8M11 8v8M15 8v8M6 5v3M10 5v3M14 5v3M18 5v3M6 16v3M10 16v3M14 16v3M18 16v3",
    gaming: "M7 9h10a4 4 0 0 1 4 4v1a3 3 0 0 1-5.4 1.8L14.5 14h-5l-1.1 1.8A3 3 0 0 1 3 14v-1a4 4 0 0 1 4-4zM8 11v3M6.5 12.5h3M15.5 12h.01M17.5 13.5h.01",
    analysis: "M4 4v16h16M7 15l4-4 3 3 5-6",
    processes: "M5 7h14M5 12h14M5 17h8",
    updates: "M20 12a8 8 0 1 1-2.3-5.7M20 4v4h-4",
    activity: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 7v5l3 2",
    settings:
        "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM19.4 13.5l1.6 1.2-2 3.4-1.9-.7a7 7 0 0 1-2.1 1.2l-.3 2h-4l-.3-2a7 7 0 0 1-2.1-1.2l-1.9.7-2-3.4 1.6-1.2a7 7 0 0 1 0-3l-1.6-1.2 2-3.4 1.9.7a7 7 0 0 1 2.1-1.2l.3-2h4l.3 2a7 7 0 0 1 2.1 1.2l1.9-.7 2 3.4-1.6 1.2a7 7 0 0 1 0 3z",
    undo: "M9 14L4 9l5-5M4 9h10a6 6 0 0 1 0 12h-3",
    shield: "M12 3l8 3v6c0 4.5-3.4 8.2-8 9-4.6-.8-8-4.5-8-9V6z",
    check: "M5 12.5l4.5 4.5L19 7.5",
    warning: "M12 4L2.5 20h19zM12 10v4.5M12 17.5h.01",
    trash: "M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3",
    x: "M6 6l12 12M18 6L6 18",
    network: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM3 12h18M12 3c2.5 2.5 3.8 5.5 3.8 9s-1.3 6.5-3.8 9c-2.5-2.5-3.8-5.5-3.8-9S9.5 5.5 12 3z",
    ports: "M9 3v5M15 3v5M6 8h12v3a6 6 0 0 1-12 0zM12 17v4",
    search: "M10.5 4a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13zM15.5 15.5L20 20",
    chevron: "M6 9l6 6 6-6",
    quiet: "M18 15V11a6 6 0 0 0-9.7-4.7M6 11v4l-2 2h13M10 20a2 2 0 0 0 4 0M3 3l18 18",
    cpu: "M7 7h10v10H7zM10 10h4v4h-4zM9 3v4M15 3v4M9 17v4M15 17v4M3 9h4M3 15h4M17 9h4M17 15h4",
    gpu: "M3 7h18v10H3zM9 9.5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5zM15 10h3M15 14h3M6 17v3M3 4v3",
    drive: "M4 14l2-8h12l2 8v4H4zM4 14h16M16.5 16h.01",
    down: "M12 4v16M6 14l6 6 6-6",
    mini: "M3 5h18v14H3zM13 12h6v5h-6z",
    awake: "M5 10h11v5a5 5 0 0 1-5 5h-1a5 5 0 0 1-5-5zM16 11h1.5a2.5 2.5 0 0 1 0 5H16M8 3c0 1.5 1 1.5 1 3M12 3c0 1.5 1 1.5 1 3",
    display: "M3 4h18v12H3zM9 20h6M12 16v4",
    windows: "M4 5.5l7-1v7H4zM13 4.2l7-1V11.5h-7zM4 13.5h7v7l-7-1zM13 13.5h7v8.3l-7-1z",
    pc: "M10 3h9v18h-9zM13 7h3M13 10h3M15 17h.01M7 5H4v14h3",
    eye: "M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12zM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z",
    save: "M12 3v12M7 10l5 5 5-5M4 20h16",
    folder: "M3 6h6l2 2h10v11H3z",
    up: "M12 20V4M6 10l6-6 6 6",
    theme: "M12 3a9 9 0 0 0 0 18c1.4 0 2-.9 2-2 0-1.5-1-2 0-3s3-1 4-1c2 0 3-1.5 3-3.5C21 6.6 17 3 12 3zM7.5 11h.01M10 7.5h.01M14.5 7.5h.01",
    open: "M14 4h6v6M20 4l-9 9M18 14v6H4V6h6",
    info: "M12 3a9 9 0 1 0 0 18 9 9 0 0 0 0-18zM12 11v6M12 7.5h.01",
    copy: "M9 9h11v11H9zM5 15H4V4h11v1",
} as const;

export type IconName = keyof typeof iconSet;

export function Icon({ name, size = 18 }: { name: IconName; size?: number }) {
    return (
        <svg
            className="icon"
            width={size}
            height={size}
            viewBox="0 0 24 24"
            fill="none"
            stroke="currentColor"
            strokeWidth={1.8}
            strokeLinecap="round"
            strokeLinejoin="round"
            aria-hidden="true"
            focusable="false"
        >
            <path d={iconSet[name]} />
        </svg>
    );
}
