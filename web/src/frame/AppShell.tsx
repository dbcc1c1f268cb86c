import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { useToast } from "../components/toasts";
import { useEvent } from "../hooks/useEvent";
import { api, type AppInfo } from "../ipc";
import type { ActiveSession } from "../pages/gaming/session";
import { checkForUpdate } from "../updates/updater";
import { CommandPalette } from "./CommandPalette";
import { PageBar } from "./PageBar";
import { ScreenFrame, fetchScreensSoon, screens, setupWizard } from "./screens";
import { Sidebar } from "./Sidebar";
import { TitleBar } from "./TitleBar";
import { latestAnswers } from "./latest";
import { isPaletteShortcut, pageEntry, pagePlace, type PageId } from "./pages";
import { useSettings } from "./SettingsStore";

interface GamingEvent {
    type?: string;
    exe?: string;
}

export function AppShell() {
    const { settings } = useSettings();
    const toast = useToast();
    const [page, setPage] = useState<PageId>("dashboard");
    const [info, setInfo] = useState<AppInfo | null>(null);
    const [session, setSession] = useState<ActiveSession | null>(null);
    const [updateAvailable, setUpdateAvailable] = useState(false);
    const [paletteOpen, setPaletteOpen] = useState(false);
    const [tweakSearch, setTweakSearch] = useState({ text: "", counter: 0 });
    const updateChecked = useRef(false);
    const content = useRef<HTMLDivElement>(null);

    // Only the latest request's answer counts: a slow answer from before a newer "gaming" event
    // would bring back a session that has already ended, or hide one that has started.
    const [latestSession] = useState(latestAnswers);
    const loadSession = useCallback(() => {
        latestSession(
            api.activeSession(),
            (answer) => setSession(answer ?? null),
            () => setSession(null),
        );
    }, [latestSession]);

    useEffect(() => {
        api.appInfo().then(setInfo, () => setInfo(null));
        loadSession();
    }, [loadSession]);

    useEvent<GamingEvent>("gaming", (payload) => {
        loadSession();
        if (payload?.type === "gameDetected") toast("info", "Game detected", payload.exe);
    });
    useEvent<string>("memory-alert", (text) => toast("warning", "High memory usage", text));

    const setupMode = settings !== null && !settings.setupCompleted;

    useEffect(() => {
        if (updateChecked.current || !settings?.setupCompleted || !info) return;
        updateChecked.current = true;
        if (!settings.autoCheckUpdates || info.updateEndpoints.length === 0) return;
        checkForUpdate().then(
            (result) => {
                if (result.kind !== "available") return;
                setUpdateAvailable(true);
                toast("info", `Veltra ${result.version} is available`, "Open the Update Center to review and install it.");
            },
            () => {},
        );
    }, [settings, info, toast]);

    useEffect(() => {
        if (setupMode) return;
        const onKey = (event: KeyboardEvent) => {
            if (!isPaletteShortcut(event)) return;
            event.preventDefault();
            if (document.querySelector('[role="dialog"][aria-modal="true"]:not(.palette)')) return;
            setPaletteOpen((open) => !open);
        };
        document.addEventListener("keydown", onKey);
        return () => document.removeEventListener("keydown", onKey);
    }, [setupMode]);

    // The screen the app opens on stands at once; the entrance plays for every screen gone to
    // after it, and for the dashboard that first-run setup leads to.
    const [opening, setOpening] = useState<PageId | null>("dashboard");
    useEffect(() => {
        if (opening !== null && (setupMode || page !== opening)) setOpening(null);
    }, [opening, page, setupMode]);
    useEffect(() => (setupMode ? undefined : fetchScreensSoon()), [setupMode]);

    const navigate = useCallback((id: PageId) => {
        setTweakSearch((search) => (search.text === "" ? search : { text: "", counter: search.counter + 1 }));
        setPage(id);
    }, []);

    const searchTweak = useCallback((name: string) => {
        setTweakSearch((search) => ({ text: name, counter: search.counter + 1 }));
        setPage("tweaks");
    }, []);

    const entry = pageEntry(page);

    return (
        <div className="shell">
            <div className="ambient" aria-hidden="true" style={{ "--place": pagePlace(entry.id) } as CSSProperties}>
                <i />
                <i />
            </div>
            {setupMode ? (
                <>
                    <TitleBar title="Veltra" />
                    <ScreenFrame>
                        <setupWizard.Screen onDone={navigate} />
                    </ScreenFrame>
                </>
            ) : (
                <>
                    <TitleBar onSearch={() => setPaletteOpen(true)} />
                    <div className="app">
                        <Sidebar
                            page={entry.id}
                            onNavigate={navigate}
                            gamingActive={session !== null}
                            updateAvailable={updateAvailable}
                            version={info?.version ?? null}
                        />
                        <div className="stage">
                            <PageBar title={entry.label} icon={entry.icon} scroller={content} />
                            <div
                                key={entry.id}
                                ref={content}
                                className={entry.id === opening ? "content first-screen" : "content"}
                                data-page={entry.id}
                            >
                                <ScreenFrame>
                                    {screens[entry.id]({
                                        navigate,
                                        info,
                                        onUpdateAvailable: setUpdateAvailable,
                                        session,
                                        onSessionChanged: loadSession,
                                        tweakSearch,
                                    })}
                                </ScreenFrame>
                            </div>
                        </div>
                    </div>
                    {paletteOpen && (
                        <CommandPalette onNavigate={navigate} onTweakSearch={searchTweak} onClose={() => setPaletteOpen(false)} />
                    )}
                </>
            )}
        </div>
    );
}
