import { Suspense, lazy, useState, type ComponentType, type ReactNode } from "react";
import type { AppInfo } from "../ipc";
import { Dashboard } from "../pages/dashboard/Dashboard";
import type { ActiveSession } from "../pages/gaming/session";
import type { PageId } from "./pages";

// What the shell hands the screens.
export interface ScreenProps {
    navigate: (id: PageId) => void;
    info: AppInfo | null;
    onUpdateAvailable: (available: boolean) => void;
    session: ActiveSession | null;
    onSessionChanged: () => void;
    tweakSearch: { text: string; counter: number };
}

// A screen whose code comes when it is first needed. Once loaded it renders directly, so a screen
// fetched ahead of time never shows an empty frame while React resolves it. The way is chosen
// once per visit: React may show the lazy wrapper's content without rendering this again, and
// a later switch to the direct way would mount the screen anew and lose what the user entered.
function onDemand<P extends object>(load: () => Promise<ComponentType<P>>) {
    let loaded: ComponentType<P> | null = null;
    let loading: Promise<ComponentType<P>> | null = null;
    const fetch = () => (loading ??= load().then((component) => (loaded = component)));
    const Lazy = lazy(() => fetch().then((component) => ({ default: component })));
    const Screen = (props: P) => {
        const [Direct] = useState(() => loaded);
        return Direct ? <Direct {...props} /> : <Lazy {...props} />;
    };
    return { Screen, fetch };
}

const otherScreens = () => import("../pages/otherScreens");
const updates = onDemand(() => otherScreens().then((m) => m.UpdateCenter));
const activity = onDemand(() => otherScreens().then((m) => m.ActivityHistory));
const settings = onDemand(() => otherScreens().then((m) => m.SettingsScreen));
const analysis = onDemand(() => otherScreens().then((m) => m.AnalysisScreen));
const gaming = onDemand(() => otherScreens().then((m) => m.GamingScreen));
const pc = onDemand(() => otherScreens().then((m) => m.PcScreen));
const network = onDemand(() => otherScreens().then((m) => m.NetworkScreen));
const ports = onDemand(() => otherScreens().then((m) => m.OpenPortsScreen));
const optimizer = onDemand(() => otherScreens().then((m) => m.PcOptimizerScreen));
const tweaks = onDemand(() => otherScreens().then((m) => m.TweaksScreen));
const memory = onDemand(() => otherScreens().then((m) => m.RamManager));
const processes = onDemand(() => otherScreens().then((m) => m.ProcessesScreen));
export const setupWizard = onDemand(() => otherScreens().then((m) => m.SetupWizard));

// Every page id has its screen: one left out does not compile. The dashboard, the screen the app
// opens on, is in the first bundle.
export const screens: Record<PageId, (props: ScreenProps) => ReactNode> = {
    dashboard: (p) => <Dashboard onNavigate={p.navigate} />,
    updates: (p) => <updates.Screen info={p.info} onAvailable={p.onUpdateAvailable} />,
    activity: () => <activity.Screen />,
    settings: (p) => <settings.Screen info={p.info} />,
    analysis: (p) => <analysis.Screen onNavigate={p.navigate} />,
    gaming: (p) => <gaming.Screen active={p.session} onChanged={p.onSessionChanged} />,
    pc: () => <pc.Screen />,
    network: () => <network.Screen />,
    ports: () => <ports.Screen />,
    optimizer: (p) => <optimizer.Screen onNavigate={p.navigate} />,
    tweaks: (p) => <tweaks.Screen key={p.tweakSearch.counter} initialQuery={p.tweakSearch.text} />,
    memory: () => <memory.Screen />,
    processes: () => <processes.Screen />,
};

// The other screens' code, fetched a moment after the start once the page is idle: not while the
// first figures are on their way, and before the user is likely to leave the dashboard.
export function fetchScreensSoon(): () => void {
    const all = [updates, activity, settings, analysis, gaming, pc, network, ports, optimizer, tweaks, memory, processes];
    const fetchAll = () => {
        for (const screen of all) screen.fetch().catch(() => {});
    };
    const idle = globalThis as { requestIdleCallback?: (run: () => void, options?: { timeout: number }) => number };
    let ended = false;
    const timer = setTimeout(() => {
        if (idle.requestIdleCallback) idle.requestIdleCallback(() => !ended && fetchAll(), { timeout: 2000 });
        else fetchAll();
    }, 800);
    return () => {
        ended = true;
        clearTimeout(timer);
    };
}

export function ScreenFrame({ children }: { children: ReactNode }) {
    return <Suspense fallback={null}>{children}</Suspense>;
}
