import { Icon } from "../components/icons";
import { closeWindow, dragRegionDown, minimizeWindow, toggleMaximizeWindow } from "../ipc/window";

const GLYPH = { fill: "none", stroke: "currentColor", strokeWidth: 1.1 } as const;

export function TitleBar({ title, onSearch }: { title?: string; onSearch?: () => void }) {
    return (
        <div className="titlebar" onMouseDown={dragRegionDown}>
            <div className="titlebar-title">{title}</div>
            {onSearch && (
                <button type="button" className="search-pill" aria-label="Search (Ctrl+K)" onClick={onSearch}>
                    <Icon name="search" size={13} />
                    <span>Search</span>
                    <span className="kbd-hint">
                        <kbd>Ctrl</kbd> <kbd>K</kbd>
                    </span>
                </button>
            )}
            <div className="titlebar-controls">
                <button type="button" className="tb-btn" aria-label="Minimize" title="Minimize" onClick={minimizeWindow}>
                    <svg width={10} height={10} viewBox="0 0 10 10" aria-hidden="true">
                        <path d="M0 5.5h10" {...GLYPH} />
                    </svg>
                </button>
                <button type="button" className="tb-btn" aria-label="Maximize" title="Maximize" onClick={toggleMaximizeWindow}>
                    <svg width={10} height={10} viewBox="0 0 10 10" aria-hidden="true">
                        <rect x={0.55} y={0.55} width={8.9} height={8.9} rx={1.5} {...GLYPH} />
                    </svg>
                </button>
                <button type="button" className="tb-btn tb-close" aria-label="Close" title="Close" onClick={closeWindow}>
                    <svg width={10} height={10} viewBox="0 0 10 10" aria-hidden="true">
                        <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" {...GLYPH} />
                    </svg>
                </button>
            </div>
        </div>
    );
}
