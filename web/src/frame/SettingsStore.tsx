import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { useSubscribeThenLoad } from "../hooks/subscription";
import { api } from "../ipc";
import { applyLook, colorSchemeQuery } from "./look";
import { isWindows10Build, type Settings } from "./settings";

export interface SettingsValue {
    settings: Settings | null;
    windows10: boolean;
    save: (settings: Settings) => Promise<Settings>;
}

const SettingsContext = createContext<SettingsValue>({
    settings: null,
    windows10: false,
    save: (s) => Promise.resolve(s),
});

export const useSettings = () => useContext(SettingsContext);

export function SettingsStore({ children }: { children?: ReactNode }) {
    const [settings, setSettings] = useState<Settings | null>(null);
    const [windows10, setWindows10] = useState(false);

    useEffect(() => {
        let live = true;
        api.appInfo().then(
            (info) => {
                if (!live) return;
                const win10 = isWindows10Build(info.windowsBuild);
                setWindows10(win10);
                document.documentElement.toggleAttribute("data-windows10", win10);
            },
            () => {},
        );
        return () => {
            live = false;
        };
    }, []);

    // A "settings" event that comes before the first answer is newer than it.
    useSubscribeThenLoad<Settings, Settings>("settings", {
        load: api.settings,
        event: setSettings,
        loaded: (loaded, afterEvent) => !afterEvent && setSettings(loaded),
        failed: (afterEvent) => !afterEvent && setSettings(null),
    });

    useEffect(() => {
        if (!settings) return;
        applyLook(settings);
        if (settings.theme !== "system" || typeof matchMedia !== "function") return;
        const query = matchMedia(colorSchemeQuery);
        const follow = () => applyLook(settings);
        query.addEventListener("change", follow);
        return () => query.removeEventListener("change", follow);
    }, [settings]);

    const save = useCallback(async (next: Settings) => {
        const saved = await api.updateSettings(next);
        setSettings(saved);
        return saved;
    }, []);

    return <SettingsContext.Provider value={{ settings, windows10, save }}>{children}</SettingsContext.Provider>;
}
