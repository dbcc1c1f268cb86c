import { useEffect, useMemo, useRef, useState } from "react";
import { Icon } from "../components/icons";
import { useToast } from "../components/toasts";
import { useExitAnimation } from "../effects/exitAnimation";
import { useGlass } from "../effects/glass";
import { api, errorText } from "../ipc";
import { paletteEntries, shownEntries, type PaletteTweak } from "./palette";
import type { PageId } from "./pages";
import { useSettings } from "./SettingsStore";

export function CommandPalette(props: {
    onNavigate: (page: PageId) => void;
    onTweakSearch: (name: string) => void;
    onClose: () => void;
}) {
    const { onNavigate, onTweakSearch, onClose } = props;
    const { settings, save } = useSettings();
    const toast = useToast();
    const [query, setQuery] = useState("");
    const [selected, setSelected] = useState(0);
    const [tweaks, setTweaks] = useState<PaletteTweak[]>([]);
    const backdrop = useRef<HTMLDivElement>(null);
    const list = useRef<HTMLDivElement>(null);
    const panel = useGlass<HTMLDivElement>("thick");
    useExitAnimation(backdrop, [{}, { background: "transparent" }], {
        selector: ".palette",
        keyframes: [{ opacity: 1, transform: "none" }, { opacity: 0, transform: "scale(0.97)" }],
    });

    useEffect(() => {
        let live = true;
        api.tweaks().then(
            (answer) => live && Array.isArray(answer) && setTweaks(answer),
            () => {},
        );
        return () => {
            live = false;
        };
    }, []);

    const entries = useMemo(() => {
        const failed = (title: string) => (failure: unknown) => toast("error", title, errorText(failure));
        return paletteEntries(tweaks, {
            navigate: onNavigate,
            searchTweak: onTweakSearch,
            shownTheme: document.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark",
            setTheme: (theme) => {
                if (settings) save({ ...settings, theme }).catch(failed("Theme not changed"));
            },
            toggleMini: () =>
                api
                    .isMiniMonitorOpen()
                    .then((open) => api.miniMonitorSet(!open))
                    .catch(failed("Mini monitor did not open")),
            keepAwake: () =>
                api.keepAwakeStart(60, true).then(
                    () => toast("success", "Your PC stays awake for 1 hour"),
                    failed("Keep awake did not turn on"),
                ),
            flushDns: () => api.dnsFlushCache().then(() => toast("success", "DNS cache cleared"), failed("DNS cache not cleared")),
            openDataFolder: () =>
                api.dataFolder().then(() => toast("success", "Opened Veltra's data folder"), failed("Could not open the folder")),
        });
    }, [tweaks, settings, save, onNavigate, onTweakSearch, toast]);

    const shown = useMemo(() => shownEntries(entries, query), [entries, query]);
    useEffect(() => setSelected(0), [query]);
    const active = shown.length === 0 ? -1 : Math.min(selected, shown.length - 1);
    useEffect(() => {
        list.current?.querySelector(".active")?.scrollIntoView?.({ block: "nearest" });
    }, [active]);

    const run = (index: number) => {
        const entry = shown[index];
        if (!entry) return;
        onClose();
        entry.run();
    };
    const move = (step: number) => {
        if (shown.length > 0) setSelected((active + step + shown.length) % shown.length);
    };

    return (
        <div
            ref={backdrop}
            className="modal-backdrop palette-backdrop"
            onPointerDown={(event) => {
                if (event.target === event.currentTarget) onClose();
            }}
        >
            <div ref={panel} className="modal palette" role="dialog" aria-modal="true" aria-label="Search Veltra">
                <div className="palette-field">
                    <Icon name="search" />
                    <input
                        autoFocus
                        role="combobox"
                        aria-expanded="true"
                        aria-controls="palette-results"
                        placeholder="Search pages, tweaks and actions"
                        aria-label="Search pages, tweaks and actions"
                        aria-activedescendant={active >= 0 ? `palette-${shown[active].id}` : undefined}
                        value={query}
                        onChange={(event) => setQuery(event.target.value)}
                        onKeyDown={(event) => {
                            if (event.key === "Escape") onClose();
                            else if (event.key === "ArrowDown") move(1);
                            else if (event.key === "ArrowUp") move(-1);
                            else if (event.key === "Enter") run(active);
                            else return;
                            event.preventDefault();
                        }}
                    />
                    <kbd className="muted small">Esc</kbd>
                </div>
                <div ref={list} id="palette-results" className="palette-list" role="listbox" aria-label="Results">
                    {shown.length === 0 && <div className="empty">Nothing matches "{query}".</div>}
                    {shown.map((entry, i) => (
                        <div
                            key={entry.id}
                            id={`palette-${entry.id}`}
                            role="option"
                            aria-selected={i === active}
                            className={i === active ? "palette-item active" : "palette-item"}
                            onPointerMove={() => setSelected(i)}
                            onClick={() => run(i)}
                        >
                            <Icon name={entry.icon} />
                            <span className="grow ellipsis">{entry.title}</span>
                            <span className="muted small">{entry.hint ?? entry.group.slice(0, -1)}</span>
                        </div>
                    ))}
                </div>
            </div>
        </div>
    );
}
