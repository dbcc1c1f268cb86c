import { useEffect, useId, useState, type ReactNode } from "react";
import { useToast } from "../../components";
import { useGlass } from "../../effects/glass";
import { api, errorText, type BackgroundApp, type GamingProfile, type PowerPlan, type PriorityClass } from "../../ipc";
import { hostHasFileDialog, pickFile } from "../../ipc/dialogs";
import { withExePath } from "./profile";

export const newProfile = (): GamingProfile => ({
    id: "",
    name: "",
    exePath: "",
    exeName: "",
    powerPlan: null,
    gamePriority: "aboveNormal",
    backgroundApps: [],
    enableGameMode: true,
    disableAccessibilityShortcuts: true,
    gpuHighPerformance: false,
    autoActivate: true,
    createdAt: null,
    updatedAt: null,
});

export function ProfileEditor(props: { profile: GamingProfile; plans: PowerPlan[]; onCancel: () => void; onSaved: () => void }) {
    const toast = useToast();
    const [p, setP] = useState<GamingProfile>(() => structuredClone(props.profile));
    const [saving, setSaving] = useState(false);
    const [appName, setAppName] = useState("");
    const panel = useGlass<HTMLDivElement>("thick");
    const titleId = useId();
    const pathNoteId = useId();
    const chooser = hostHasFileDialog();
    const set = <K extends keyof GamingProfile>(key: K, value: GamingProfile[K]) => setP((old) => ({ ...old, [key]: value }));
    // The chooser, or the path field where there is none.
    useEffect(() => panel.current?.querySelector<HTMLElement>(chooser ? "button" : "input")?.focus(), [panel, chooser]);

    const browse = async () => {
        try {
            const path = await pickFile("Programs", "exe");
            if (!path) return;
            setP((old) => withExePath(old, path));
        } catch (failure) {
            toast("error", "Could not open file picker", errorText(failure));
        }
    };
    const save = async () => {
        setSaving(true);
        try {
            await api.saveGamingProfile(withExePath(p, p.exePath));
            toast("success", "Profile saved");
            props.onSaved();
        } catch (failure) {
            toast("error", "Could not save profile", errorText(failure));
            setSaving(false);
        }
    };
    const check = (key: "enableGameMode" | "disableAccessibilityShortcuts" | "gpuHighPerformance" | "autoActivate", text: string) => (
        <label className="check">
            <input type="checkbox" checked={p[key]} onChange={(e) => set(key, e.target.checked)} />
            <span>{text}</span>
        </label>
    );
    const field = (label: string, control: ReactNode) => (
        <label className="form-col">
            <span className="setup-label">{label}</span>
            {control}
        </label>
    );
    return (
        <div className="modal-backdrop">
            <div ref={panel} className="modal wide" role="dialog" aria-modal="true" aria-labelledby={titleId}>
                <h2 id={titleId}>{p.id ? "Edit profile" : "New gaming profile"}</h2>
                <div className="modal-body form-col">
                    <span className="setup-label">Game executable</span>
                    {chooser ? (
                        <div className="form-row">
                            <input className="mono grow" readOnly value={p.exePath} placeholder="Choose the game's .exe file" aria-label="Game executable" />
                            <button type="button" className="btn" onClick={browse}>
                                Browse…
                            </button>
                        </div>
                    ) : (
                        <>
                            <input
                                className="mono"
                                value={p.exePath}
                                placeholder="C:\Games\Game.exe"
                                aria-label="Game executable"
                                aria-describedby={pathNoteId}
                                spellCheck={false}
                                onChange={(e) => set("exePath", e.target.value)}
                                onBlur={() => setP((old) => withExePath(old, old.exePath))}
                            />
                            <span id={pathNoteId} className="muted small">
                                File dialogs need the Veltra window. Type the full Windows path of the game's .exe file; Veltra checks it when you save.
                            </span>
                        </>
                    )}
                    {field("Profile name", <input maxLength={60} value={p.name} onChange={(e) => set("name", e.target.value)} />)}
                    {field(
                        "Power plan during the session",
                        <select value={p.powerPlan ?? ""} onChange={(e) => set("powerPlan", e.target.value || null)}>
                            <option value="">Keep current plan</option>
                            {props.plans.map((plan) => (
                                <option key={plan.guid} value={plan.guid}>
                                    {plan.name}
                                </option>
                            ))}
                        </select>,
                    )}
                    {field(
                        "Game CPU priority",
                        <select value={p.gamePriority ?? ""} onChange={(e) => set("gamePriority", (e.target.value || null) as PriorityClass | null)}>
                            <option value="">Do not change</option>
                            <option value="normal">Normal</option>
                            <option value="aboveNormal">Above normal</option>
                            <option value="high">High</option>
                        </select>,
                    )}
                    {check("enableGameMode", "Make sure Windows Game Mode is on")}
                    {check("disableAccessibilityShortcuts", "Turn off Sticky/Filter/Toggle Keys shortcuts during the session")}
                    {check("gpuHighPerformance", "Prefer the high-performance GPU for this game (laptops with two GPUs)")}
                    {check("autoActivate", "Start Gaming Mode automatically when this game starts")}
                    <strong>Lower the priority of background apps</strong>
                    <span className="muted small">Optional. Only apps you list here are touched; they are never closed.</span>
                    <div className="form-row">
                        <input
                            className="grow"
                            maxLength={100}
                            value={appName}
                            placeholder="e.g. OneDrive.exe"
                            aria-label="Background app"
                            onChange={(e) => setAppName(e.target.value)}
                        />
                        <button
                            type="button"
                            className="btn"
                            disabled={appName.trim() === ""}
                            onClick={() => {
                                set("backgroundApps", [...p.backgroundApps, { exeName: appName.trim(), priority: "belowNormal" }]);
                                setAppName("");
                            }}
                        >
                            Add
                        </button>
                    </div>
                    <table className="table compact">
                        <tbody>
                            {p.backgroundApps.map((app, i) => (
                                <tr key={i}>
                                    <td className="mono">{app.exeName}</td>
                                    <td>
                                        <select
                                            value={app.priority}
                                            aria-label={`Priority of ${app.exeName}`}
                                            onChange={(e) =>
                                                set(
                                                    "backgroundApps",
                                                    p.backgroundApps.map((a, j) => (j === i ? { ...a, priority: e.target.value as BackgroundApp["priority"] } : a)),
                                                )
                                            }
                                        >
                                            <option value="belowNormal">Below normal</option>
                                            <option value="idle">Low</option>
                                        </select>
                                    </td>
                                    <td className="right">
                                        <button
                                            type="button"
                                            className="btn btn-ghost"
                                            onClick={() => set("backgroundApps", p.backgroundApps.filter((_, j) => j !== i))}
                                        >
                                            Remove
                                        </button>
                                    </td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                    <p className="muted small">
                        These changes are temporary. They may help responsiveness in some games but do not guarantee higher FPS.
                    </p>
                </div>
                <div className="modal-actions">
                    <button type="button" className="btn" disabled={saving} onClick={props.onCancel}>
                        Cancel
                    </button>
                    <button
                        type="button"
                        className="btn btn-primary"
                        disabled={saving || p.exePath.trim() === "" || p.name.trim() === ""}
                        onClick={save}
                    >
                        {saving ? "Saving…" : "Save profile"}
                    </button>
                </div>
            </div>
        </div>
    );
}
