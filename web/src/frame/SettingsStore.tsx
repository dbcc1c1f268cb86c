import { createContext, useCallback, useContext, useEffect, useState, type ReactNode } from "react";
import { api, listen } from "../ipc";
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
        let stop: (() => void) | null = null;
        (api.settings())
            .then(
                (loaded) => live && setSettings(loaded),
                () => live && setSettings(null),
            )
            .then(() =>
                listen<Settings>("settings", (payload) => {
                    if (live) setSettings(payload);
                }),
            )
            .then(
                (end) => {
                    if (live) stop = end;
                    else end();
                },
                () => {},
            );
        return () => {
            live = false;
            stop?.();
        };
    }, []);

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
