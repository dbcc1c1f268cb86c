import { Icon } from "../components/icons";
import { useSlidingLens } from "../effects/slidingLens";
import { dragRegionDown } from "../ipc/window";
import { AppLogo } from "./AppLogo";
import { pageGroups, type PageId } from "./pages";

interface Props {
    page: PageId;
    onNavigate: (page: PageId) => void;
    gamingActive: boolean;
    updateAvailable: boolean;
    version: string | null;
}

export function Sidebar({ page, onNavigate, gamingActive, updateAvailable, version }: Props) {
    const { box, lens } = useSlidingLens(".nav-item.active", page);
    return (
        <nav className="sidebar glass" aria-label="Main navigation">
            <div className="brand" onMouseDown={dragRegionDown}>
                <AppLogo size={32} />
                <div>
                    <div className="brand-name">Veltra</div>
                    <div className="brand-sub">{version ? `Version ${version}` : "Performance manager"}</div>
                </div>
            </div>
            <div ref={box} className="nav-list">
                <div ref={lens} className="lens" aria-hidden="true" />
                {pageGroups.map((group, i) => (
                    <div key={group.title ?? i} className="nav-group">
                        {group.title && <div className="nav-title">{group.title}</div>}
                        {group.pages.map((entry) => {
                            const active = entry.id === page;
                            return (
                                <button
                                    key={entry.id}
                                    type="button"
                                    className={active ? "nav-item active" : "nav-item"}
                                    title={entry.label}
                                    aria-current={active ? "page" : undefined}
                                    data-page={entry.id}
                                    onClick={() => onNavigate(entry.id)}
                                >
                                    <Icon name={entry.icon} />
                                    <span>{entry.label}</span>
                                    {entry.id === "gaming" && gamingActive && <i className="dot dot-live" title="Session active" />}
                                    {entry.id === "updates" && updateAvailable && <i className="dot" title="Update available" />}
                                </button>
                            );
                        })}
                    </div>
                ))}
            </div>
        </nav>
    );
}
