import { useRef, useState, type ReactNode } from "react";
import {
    Card,
    choiceGroup,
    ErrorNotice,
    Notice,
    PageHeader,
    SegmentedControl,
    Spinner,
    ToggleRow,
    useToast,
    type SegmentOption,
} from "../../components";
import { applyLook } from "../../frame/look";
import { createSaveQueue } from "../../frame/saveQueue";
import { useSettings } from "../../frame/SettingsStore";
import type { Accent, Settings } from "../../frame/settings";
import { api, errorText, type AppInfo } from "../../ipc";

export const accentChoices: Array<{ id: Accent; label: string }> = [
    { id: "violet", label: "Violet" },
    { id: "blue", label: "Blue" },
    { id: "teal", label: "Teal" },
    { id: "green", label: "Green" },
    { id: "orange", label: "Orange" },
    { id: "pink", label: "Pink" },
    { id: "graphite", label: "Graphite" },
];

export const themeOptions: SegmentOption<Settings["theme"]>[] = [
    { value: "dark", label: "Dark" },
    { value: "light", label: "Light" },
    { value: "system", label: "Follow Windows" },
];
const BACKDROPS: SegmentOption<Settings["backdrop"]>[] = [
    { value: "acrylic", label: "See-through" },
    { value: "mica", label: "Mica" },
    { value: "solid", label: "Solid" },
];
const GLASS: SegmentOption<Settings["glass"]>[] = [
    { value: "clear", label: "Clear" },
    { value: "regular", label: "Regular" },
    { value: "frosted", label: "Frosted" },
];
const MOTION: SegmentOption<Settings["motion"]>[] = [
    { value: "full", label: "Full" },
    { value: "reduced", label: "Reduced" },
];
const INTERVALS = [500, 1000, 2000, 3000, 5000, 10000];
const RETENTION = [7, 30, 90, 365];

export const intervalText = (ms: number) => (ms < 1000 ? `${ms} ms` : `${ms / 1000} s`);
export const thresholdChoices = (current: number) =>
    [...new Set([70, 80, 85, 90, 95, current])].sort((a, b) => a - b);

export function Field({ label, children }: { label: string; children: ReactNode }) {
    return (
        <div className="setup-field">
            <span className="setup-label">{label}</span>
            {children}
        </div>
    );
}

function Choice(props: { label: string; value: number; choices: number[]; text: (n: number) => string; disabled?: boolean; onChange: (n: number) => void }) {
    const { label, value, choices, text, disabled, onChange } = props;
    return (
        <label className="form-col">
            <span className="setup-label">{label}</span>
            <select value={value} disabled={disabled} onChange={(e) => onChange(Number(e.target.value))}>
                {choices.map((n) => (
                    <option key={n} value={n}>
                        {text(n)}
                    </option>
                ))}
            </select>
        </label>
    );
}

export function SettingsScreen({ info }: { info: AppInfo | null }) {
    const { settings } = useSettings();
    if (!settings) return <Spinner />;
    return <SettingsForm initial={settings} info={info} />;
}

function SettingsForm({ initial, info }: { initial: Settings; info: AppInfo | null }) {
    const { save, windows10 } = useSettings();
    const toast = useToast();
    const [shown, setShown] = useState(initial);
    const [error, setError] = useState<string | null>(null);
    const [busy, setBusy] = useState(false);
    const queue = useRef<ReturnType<typeof createSaveQueue<Settings>> | null>(null);
    queue.current ??= createSaveQueue(save, initial, (view, failure) => {
        setError(failure === null ? null : errorText(failure));
        setShown(view);
        applyLook(view);
    });

    const change = <K extends keyof Settings>(key: K, value: Settings[K]) => {
        const view = queue.current!.change({ [key]: value } as Partial<Settings>);
        setShown(view);
        applyLook(view);
    };
    const accentKeys = choiceGroup(
        accentChoices.map((choice) => choice.id),
        shown.accent,
        (accent) => change("accent", accent),
    );
    const toggle = (key: keyof Settings, title: string, desc: string) => (
        <ToggleRow title={title} desc={desc} checked={shown[key] === true} onChange={(v) => change(key, v)} />
    );

    const restorePoint = async () => {
        setBusy(true);
        try {
            toast("success", "Restore point", String(await api.createRestorePoint("Veltra manual restore point")));
        } catch (failure) {
            toast("error", "Restore point not created", errorText(failure));
        }
        setBusy(false);
    };

    const about: Array<[string, ReactNode]> = [
        ["Version", info?.version],
        ["Windows build", info ? String(info.windowsBuild) : undefined],
        ["Running as administrator", info ? (info.elevated ? "Yes" : "No") : undefined],
        ["Data folder", info ? <span className="mono break">{info.dataDir}</span> : undefined],
    ];

    return (
        <div className="page">
            <PageHeader title="Settings" subtitle="Changes are saved as you make them." />
            <ErrorNotice error={error} />
            <div className="grid grid-2">
                <Card title="Appearance" className="span-2">
                    <div className="look-grid">
                        <Field label="Theme">
                            <SegmentedControl label="Theme" value={shown.theme} options={themeOptions} onChange={(v) => change("theme", v)} />
                        </Field>
                        {!windows10 && (
                            <Field label="Window background">
                                <SegmentedControl
                                    label="Window background"
                                    value={shown.backdrop}
                                    options={BACKDROPS}
                                    onChange={(v) => change("backdrop", v)}
                                />
                            </Field>
                        )}
                        <Field label="Glass">
                            <SegmentedControl label="Glass" value={shown.glass} options={GLASS} onChange={(v) => change("glass", v)} />
                        </Field>
                        <Field label="Animations">
                            <SegmentedControl label="Animations" value={shown.motion} options={MOTION} onChange={(v) => change("motion", v)} />
                        </Field>
                        <Field label="Accent colour">
                            <div className="swatches" role="radiogroup" aria-label="Accent colour" onKeyDown={accentKeys.onKeyDown}>
                                {accentChoices.map(({ id, label }, index) => (
                                    <button
                                        key={id}
                                        type="button"
                                        role="radio"
                                        aria-checked={shown.accent === id}
                                        tabIndex={accentKeys.tabIndex(index)}
                                        aria-label={label}
                                        title={label}
                                        className={`swatch swatch-${id}${shown.accent === id ? " active" : ""}`}
                                        onClick={() => change("accent", id)}
                                    />
                                ))}
                            </div>
                        </Field>
                    </div>
                </Card>
                <Card title="Monitoring">
                    <div className="form-col">
                        <Choice
                            label="Refresh interval"
                            value={shown.refreshIntervalMs}
                            choices={INTERVALS}
                            text={intervalText}
                            onChange={(v) => change("refreshIntervalMs", v)}
                        />
                        <Choice
                            label="Keep history for"
                            value={shown.historyRetentionDays}
                            choices={RETENTION}
                            text={(n) => `${n} days`}
                            onChange={(v) => change("historyRetentionDays", v)}
                        />
                        <span className="muted small">Shorter intervals give smoother graphs but use slightly more CPU.</span>
                    </div>
                </Card>
                <Card title="Alerts and gaming">
                    <div className="toggle-list">
                        {toggle("gamingAutoDetect", "Automatic Gaming Mode", "Starts when a game you created a profile for starts.")}
                        {toggle("memoryAlertEnabled", "High memory alerts", "Notifies you when memory use stays high.")}
                    </div>
                    <Choice
                        label="Alert when memory use is above"
                        value={shown.memoryAlertThreshold}
                        choices={thresholdChoices(shown.memoryAlertThreshold)}
                        text={(n) => `${n}%`}
                        disabled={!shown.memoryAlertEnabled}
                        onChange={(v) => change("memoryAlertThreshold", v)}
                    />
                </Card>
                <Card title="Window and updates">
                    <div className="toggle-list">
                        {toggle("minimizeToTray", "Keep running in the tray", "Closing the window hides Veltra instead of quitting.")}
                        {toggle("startMinimized", "Start hidden", "Opens straight to the tray.")}
                        {toggle("autoCheckUpdates", "Check for updates at start", "Updates are only installed after you confirm.")}
                    </div>
                </Card>
                <Card title="Safety">
                    <div className="toggle-list">
                        {toggle(
                            "createRestorePointBeforeOptimization",
                            "Restore point before optimizing",
                            "Windows asks for administrator permission each time.",
                        )}
                    </div>
                    <div className="toolbar">
                        <button type="button" className="btn" disabled={busy} onClick={restorePoint}>
                            {busy && <Spinner />}
                            Create restore point now
                        </button>
                        <button type="button" className="btn btn-ghost" onClick={() => change("setupCompleted", false)}>
                            Run first-time setup again
                        </button>
                    </div>
                    <span className="muted small">
                        Needs System Protection on the system drive. Windows allows one restore point per 24 hours by default.
                    </span>
                </Card>
                <Card title="About" className="span-2">
                    <div className="kv small">
                        {about.map(([label, value]) => [
                            <span key={label}>{label}</span>,
                            <span key={`${label}-value`}>{value ?? "—"}</span>,
                        ])}
                    </div>
                    <Notice tone="info" icon="shield">
                        Veltra has no account and no telemetry. It goes online only to check for updates, and when you run a DNS
                        or connection test or open a port.
                    </Notice>
                </Card>
            </div>
        </div>
    );
}
