import { useState, type ReactNode } from "react";
import { ErrorNotice, Icon, SegmentedControl, ToggleRow, type IconName, type SegmentOption } from "../../components";
import { useGlass } from "../../effects/glass";
import { AppLogo } from "../../frame/AppLogo";
import { applyLook } from "../../frame/look";
import type { PageId } from "../../frame/pages";
import { useSettings } from "../../frame/SettingsStore";
import type { Settings } from "../../frame/settings";
import { api, errorText } from "../../ipc";
import { Field, themeOptions } from "../settings/SettingsScreen";

export const setupSteps = ["Welcome", "Appearance", "Monitoring", "Safety", "Ready"];

const BACKDROPS: SegmentOption<Settings["backdrop"]>[] = [
    { value: "acrylic", label: "See-through", hint: "Blurred desktop" },
    { value: "mica", label: "Mica", hint: "Wallpaper tint" },
    { value: "solid", label: "Solid", hint: "Opaque" },
];
const RATES: SegmentOption<string>[] = [
    { value: "500", label: "0.5 s", hint: "Smoothest" },
    { value: "1000", label: "1 s", hint: "Balanced" },
    { value: "2000", label: "2 s" },
    { value: "5000", label: "5 s", hint: "Lightest" },
];

function SetupPromise({ icon, title, children }: { icon: IconName; title: string; children: ReactNode }) {
    return (
        <div className="promise">
            <span className="promise-icon">
                <Icon name={icon} />
            </span>
            <div>
                <strong>{title}</strong>
                <p className="muted small">{children}</p>
            </div>
        </div>
    );
}

function Heading({ title, text }: { title: string; text: string }) {
    return (
        <>
            <h1 className="setup-title">{title}</h1>
            <p className="muted">{text}</p>
        </>
    );
}

export function SetupWizard({ onDone }: { onDone: (page: PageId) => void }) {
    const { settings } = useSettings();
    if (!settings) return null;
    return <Wizard initial={settings} onDone={onDone} />;
}

function Wizard({ initial, onDone }: { initial: Settings; onDone: (page: PageId) => void }) {
    const { save, windows10 } = useSettings();
    const card = useGlass<HTMLDivElement>("thick");
    const [work, setWork] = useState(initial);
    const [step, setStep] = useState(0);
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);

    const set = <K extends keyof Settings>(key: K, value: Settings[K]) => setWork((w) => ({ ...w, [key]: value }));
    const look = (theme: Settings["theme"], backdrop: Settings["backdrop"]) => {
        const next = { ...work, theme, backdrop };
        setWork(next);
        applyLook(next);
        api.previewWindowLook(theme, backdrop).catch(() => {});
    };
    const toggle = (key: keyof Settings, title: string, desc: string) => (
        <ToggleRow title={title} desc={desc} checked={work[key] === true} onChange={(v) => set(key, v)} />
    );
    const leave = async (page: PageId) => {
        setBusy(true);
        setError(null);
        try {
            await save({ ...work, setupCompleted: true });
            onDone(page);
        } catch (failure) {
            setError(errorText(failure));
            setBusy(false);
        }
    };

    const bodies: ReactNode[] = [
        <>
            <div className="setup-hero">
                <AppLogo size={64} />
            </div>
            <Heading title="Welcome to Veltra" text="A quiet, honest performance manager for Windows. A few choices and you are set." />
            <div className="promises">
                <SetupPromise icon="shield" title="Private and offline">
                    No account, no telemetry. Veltra goes online only to check for updates and to run a network test you start.
                </SetupPromise>
                <SetupPromise icon="activity" title="Every change is reversible">
                    Settings are backed up before any change and can be undone from Activity History.
                </SetupPromise>
                <SetupPromise icon="analysis" title="Real measurements only">
                    Values Windows does not expose are shown as Unavailable, never guessed.
                </SetupPromise>
            </div>
        </>,
        <>
            <Heading title="Make it yours" text="Changes preview live. You can switch any time in Settings." />
            <Field label="Theme">
                <SegmentedControl label="Theme" value={work.theme} options={themeOptions} onChange={(v) => look(v, work.backdrop)} />
            </Field>
            {!windows10 && (
                <Field label="Background">
                    <SegmentedControl label="Background" value={work.backdrop} options={BACKDROPS} onChange={(v) => look(work.theme, v)} />
                </Field>
            )}
        </>,
        <>
            <Heading title="Monitoring" text="How often Veltra samples your PC and how it behaves in the background." />
            <Field label="Refresh rate">
                <SegmentedControl
                    label="Refresh rate"
                    value={String(work.refreshIntervalMs)}
                    options={RATES}
                    onChange={(v) => set("refreshIntervalMs", Number(v))}
                />
            </Field>
            <div className="toggle-list">
                {toggle("minimizeToTray", "Keep running in the tray", "Closing the window hides Veltra instead of quitting.")}
                {toggle("startMinimized", "Start hidden", "Open straight to the tray.")}
                {toggle("memoryAlertEnabled", "High memory alerts", `Notify when memory use stays above ${work.memoryAlertThreshold}%.`)}
            </div>
        </>,
        <>
            <Heading
                title="Safety and updates"
                text="Every change Veltra makes is written to a recovery journal first, so it can be undone, and is restored automatically after a crash."
            />
            <div className="toggle-list">
                {toggle(
                    "createRestorePointBeforeOptimization",
                    "Restore point before optimizing",
                    "Extra safety net. Windows asks for administrator permission each time.",
                )}
                {toggle("autoCheckUpdates", "Check for updates at start", "Updates are signed and only installed after you confirm.")}
                {toggle("gamingAutoDetect", "Automatic Gaming Mode", "Start a session when a game you created a profile for starts.")}
            </div>
        </>,
        <>
            <div className="setup-check">
                <Icon name="check" size={30} />
            </div>
            <Heading
                title="You are all set"
                text="Start with an analysis to see what could be improved on this PC. Nothing is changed until you choose to."
            />
        </>,
    ];

    const ghost = (label: string, onClick: () => void) => (
        <button type="button" className="btn btn-ghost" disabled={busy} onClick={onClick}>
            {label}
        </button>
    );
    const next = (label: string) => (
        <button type="button" className="btn btn-primary" onClick={() => setStep(step + 1)}>
            {label}
        </button>
    );

    return (
        <div className="setup">
            <div ref={card} className="setup-card glass-thick" role="region" aria-label="First-run setup">
                <div className="setup-steps" role="img" aria-label={`Step ${step + 1} of 5`}>
                    {setupSteps.map((name, i) => (
                        <span key={name} title={name} className={i === step ? "setup-dot active" : i < step ? "setup-dot done" : "setup-dot"} />
                    ))}
                </div>
                <div key={step} className="setup-body">
                    {bodies[step]}
                </div>
                <ErrorNotice error={error} />
                <div className="setup-actions">
                    {step === 0 ? ghost("Skip setup", () => leave("dashboard")) : ghost("Back", () => setStep(step - 1))}
                    <span className="grow" />
                    {step === 0 && next("Get started")}
                    {step > 0 && step < 4 && next("Continue")}
                    {step === 4 && (
                        <>
                            <button type="button" className="btn" disabled={busy} onClick={() => leave("dashboard")}>
                                Open dashboard
                            </button>
                            <button type="button" className="btn btn-primary" disabled={busy} onClick={() => leave("optimizer")}>
                                Analyze my PC
                            </button>
                        </>
                    )}
                </div>
            </div>
        </div>
    );
}
