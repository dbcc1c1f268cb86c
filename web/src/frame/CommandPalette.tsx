import { useEffect, useMemo, useRef, useState } from "react";
import { Icon } from "../components/icons";
import { useExitAnimation } from "../effects/exitAnimation";
import { useGlass } from "../effects/glass";
import { pageList, type PageId } from "./pages";

// The palette's page entries; its actions and tweak entries come with the palette's own screen work.
export function CommandPalette({ onNavigate, onClose }: { onNavigate: (page: PageId) => void; onClose: () => void }) {
    const [query, setQuery] = useState("");
    const [active, setActive] = useState(0);
    const backdrop = useRef<HTMLDivElement>(null);
    const panel = useGlass<HTMLDivElement>("thick");
    useExitAnimation(backdrop, [{}, { background: "transparent" }], {
        selector: ".palette",
        keyframes: [{ opacity: 1, transform: "none" }, { opacity: 0, transform: "scale(0.97)" }],
    });
    const entries = useMemo(() => {
        const q = query.trim().toLowerCase();
        return pageList.filter((page) => page.label.toLowerCase().includes(q));
    }, [query]);
    useEffect(() => setActive(0), [query]);

    const run = (index: number) => {
        const entry = entries[index];
        if (!entry) return;
        onClose();
        onNavigate(entry.id);
    };

    return (
        <div
            ref={backdrop}
            className="palette-backdrop"
            onPointerDown={(event) => {
                if (event.target === event.currentTarget) onClose();
            }}
        >
            <div ref={panel} className="palette" role="dialog" aria-modal="true" aria-label="Command palette">
                <input
                    className="palette-field"
                    autoFocus
                    placeholder="Search pages"
                    aria-label="Search"
                    aria-activedescendant={entries[active] ? `palette-${entries[active].id}` : undefined}
                    value={query}
                    onChange={(event) => setQuery(event.target.value)}
                    onKeyDown={(event) => {
                        if (event.key === "Escape") onClose();
                        else if (event.key === "ArrowDown") setActive((i) => Math.min(i + 1, entries.length - 1));
                        else if (event.key === "ArrowUp") setActive((i) => Math.max(i - 1, 0));
                        else if (event.key === "Enter") run(active);
                        else return;
                        event.preventDefault();
                    }}
                />
                <div className="palette-list" role="listbox" aria-label="Pages">
                    {entries.length === 0 && <div className="empty">Nothing matches</div>}
                    {entries.map((entry, i) => (
                        <div
                            key={entry.id}
                            id={`palette-${entry.id}`}
                            role="option"
                            aria-selected={i === active}
                            className={i === active ? "palette-item active" : "palette-item"}
                            onPointerMove={() => setActive(i)}
                            onClick={() => run(i)}
                        >
                            <Icon name={entry.icon} />
                            <span>{entry.label}</span>
                            <span className="muted small">Pages</span>
                        </div>
                    ))}
                </div>
            </div>
        </div>
    );
}
