import { useState } from "react";
import {
    Badge,
    Collapse,
    ConfirmDialog,
    ErrorNotice,
    Icon,
    PageHeader,
    RiskBadge,
    riskText,
    SegmentedControl,
    Spinner,
    Tabs,
    useToast,
} from "../../components";
import { useAsyncData } from "../../hooks/useAsyncData";
import { useAttempt } from "../../hooks/useAttempt";
import { api, errorText, type BackupLoadResult } from "../../ipc";
import { PriorityRulesCard } from "./PriorityRulesCard";
import {
    canApply,
    presetCounts,
    presetIcons,
    presetMembers,
    presetWork,
    replaceTweak,
    shownTweaks,
    tweakCategories,
    type Direction,
    type StateFilter,
    type TweakInfo,
    type TweakPreset,
} from "./tweaks";

const TABS = [{ id: "all", label: "All" }, ...tweakCategories, { id: "rules", label: "App priorities" }];
const FILTERS = [
    { value: "all" as const, label: "All" },
    { value: "available" as const, label: "Available" },
    { value: "applied" as const, label: "Applied" },
];

export function TweaksScreen({ initialQuery = "" }: { initialQuery?: string }) {
    const toast = useToast();
    const attempt = useAttempt();
    const tweaks = useAsyncData(() => api.tweaks());
    const presets = useAsyncData(() => api.tweakPresets());
    const [tab, setTab] = useState("all");
    const [filter, setFilter] = useState<StateFilter>("all");
    const [search, setSearch] = useState(initialQuery);
    // Each single-tweak command marks its own tweak, so one ending never clears another's mark.
    const [busy, setBusy] = useState<ReadonlySet<string>>(new Set());
    const [applying, setApplying] = useState<TweakInfo | null>(null);
    const [dialog, setDialog] = useState<{ preset: TweakPreset; direction: Direction } | null>(null);
    const [progress, setProgress] = useState<{ id: string; done: number; total: number } | null>(null);

    const list = tweaks.data;
    const replace = (next: TweakInfo) => tweaks.setData((l) => replaceTweak(l, next));
    const mark = (id: string, on: boolean) =>
        setBusy((held) => {
            const next = new Set(held);
            if (on) next.add(id);
            else next.delete(id);
            return next;
        });
    // One command on one tweak, its failure reported under `title`.
    const single = async (t: TweakInfo, title: string, work: () => Promise<unknown>) => {
        mark(t.id, true);
        const ok = await attempt(title, work);
        mark(t.id, false);
        return ok;
    };

    const apply = async (t: TweakInfo) => {
        const ok = await single(t, `Could not apply ${t.name}`, async () => {
            const next = await api.applyTweak(t.id);
            replace(next);
            toast("success", `${t.name} applied`, next.requiresSignout ? "Sign out and back in for this to take full effect." : "Verified after applying.");
        });
        if (!ok) void tweaks.reload();
    };
    const revert = (t: TweakInfo) =>
        single(t, `Could not revert ${t.name}`, async () => {
            const outcome = await api.revertTweak(t.id);
            toast("success", `${t.name} reverted`, outcome.message);
            replace(await api.verifyTweak(t.id));
        });
    const verify = (t: TweakInfo) => single(t, "Verification failed", async () => replace(await api.verifyTweak(t.id)));
    const openSettings = (t: TweakInfo) => attempt("Could not open Settings", () => api.openTweakSettings(t.id));

    const runPreset = async (preset: TweakPreset, direction: Direction) => {
        const work = presetWork(presetMembers(preset, list ?? []), direction);
        const failures: string[] = [];
        let signout = false;
        for (const [done, t] of work.entries()) {
            setProgress({ id: preset.id, done, total: work.length });
            try {
                if (direction === "undo") {
                    await api.revertTweak(t.id);
                    replace(await api.verifyTweak(t.id));
                } else replace(await api.applyTweak(t.id));
                signout ||= t.requiresSignout;
            } catch (failure) {
                failures.push(`${t.name}: ${errorText(failure)}`);
            }
        }
        setProgress(null);
        const k = work.length - failures.length;
        const verb = direction === "on" ? "applied" : "reverted";
        if (failures.length > 0) toast("warning", `${preset.name}: ${k} of ${work.length} ${verb}`, failures.join(" "));
        else
            toast(
                "success",
                `${preset.name}: ${k} ${k === 1 ? "change" : "changes"} ${verb}`,
                signout ? "Sign out and back in for all of them to take full effect." : undefined,
            );
    };

    const saveBackup = () =>
        attempt("Could not save the backup", async () => {
            const count = await api.saveTweakBackup();
            if (count !== null) toast("success", "Backup saved", `${count} tweaks. Open the file on another PC to turn them on there.`);
        });
    const openBackup = async () => {
        const held: { loaded?: BackupLoadResult | null } = {};
        await attempt("Could not open the backup", async () => (held.loaded = await api.loadTweakBackup()));
        const loaded = held.loaded;
        if (!loaded) return;
        const preset: TweakPreset = { id: "backup", name: loaded.file, description: "", icon: "", tweaks: loaded.tweaks };
        if (presetWork(presetMembers(preset, list ?? []), "on").length === 0)
            toast("info", "Nothing to change", "Every tweak in this backup is already on.");
        else setDialog({ preset, direction: "on" });
        if (loaded.unknown !== 0)
            toast("warning", loaded.unknown === 1 ? "1 tweak skipped" : `${loaded.unknown} tweaks skipped`, "It is not part of this version of Veltra.");
    };

    const running = progress !== null;
    const held = busy.size > 0;
    const categorySet = !list ? [] : tab === "all" ? list : list.filter((t) => t.category === tab);
    const shown = shownTweaks(categorySet, filter, search);
    const applied = categorySet.filter((t) => t.state === "applied").length;
    const dialogWork = dialog ? presetWork(presetMembers(dialog.preset, list ?? []), dialog.direction) : [];

    return (
        <div className="page">
            <PageHeader
                title="Windows Tweaks"
                subtitle="Every change is saved first, checked afterwards and can be undone. Defender, the firewall, Windows Update and services are never touched."
                actions={
                    <>
                        <button type="button" className="btn" disabled={!list || running || held} onClick={() => void openBackup()}>
                            <Icon name="folder" size={15} />
                            {progress?.id === "backup" ? `Working… ${progress.done + 1} of ${progress.total}` : "Open backup"}
                        </button>
                        <button type="button" className="btn" disabled={!list} onClick={() => void saveBackup()}>
                            <Icon name="save" size={15} />
                            Save backup
                        </button>
                    </>
                }
            />
            <ErrorNotice error={tweaks.error} />
            {list && presets.data && presets.data.length > 0 && (
                <div className="grid grid-3 presets">
                    {presets.data.map((preset) => (
                        <PresetCard
                            key={preset.id}
                            preset={preset}
                            list={list}
                            progress={progress?.id === preset.id ? progress : null}
                            disabled={running || held}
                            onOpen={(direction) => setDialog({ preset, direction })}
                        />
                    ))}
                </div>
            )}
            <Tabs tabs={TABS} value={tab} onChange={setTab} />
            {tab === "rules" ? (
                <PriorityRulesCard />
            ) : (
                <>
                    <div className="toolbar">
                        <input className="search" placeholder="Search tweaks" aria-label="Search tweaks" value={search} onChange={(e) => setSearch(e.target.value)} />
                        <SegmentedControl compact label="Show" value={filter} options={FILTERS} onChange={setFilter} />
                        {list && (
                            <span className="muted">
                                {applied} of {categorySet.length} applied
                            </span>
                        )}
                        <button type="button" className="btn btn-ghost" disabled={tweaks.loading} onClick={() => void tweaks.reload()}>
                            {tweaks.loading ? <Spinner /> : "Check again"}
                        </button>
                    </div>
                    {list && shown.length === 0 && (
                        <p className="muted">{search.trim() !== "" ? `No tweaks match "${search}".` : "Nothing to show here."}</p>
                    )}
                    {tweakCategories.map((category) => {
                        const members = shown.filter((t) => t.category === category.id);
                        if (members.length === 0) return null;
                        return (
                            <section key={category.id} className="tweak-group">
                                {tab === "all" && <h2>{category.label}</h2>}
                                <div className="rows">
                                    {members.map((t) => (
                                        <TweakRow
                                            key={t.id}
                                            tweak={t}
                                            busy={busy.has(t.id)}
                                            running={running}
                                            onApply={() => setApplying(t)}
                                            onRevert={() => void revert(t)}
                                            onVerify={() => void verify(t)}
                                            onSettings={() => void openSettings(t)}
                                        />
                                    ))}
                                </div>
                            </section>
                        );
                    })}
                </>
            )}
            <ConfirmDialog
                open={applying !== null}
                title={`Apply "${applying?.name}"?`}
                confirmLabel="Apply"
                onConfirm={() => {
                    const t = applying;
                    setApplying(null);
                    if (t) void apply(t);
                }}
                onCancel={() => setApplying(null)}
            >
                {applying && (
                    <>
                        <p>{applying.description}</p>
                        <BenefitLines tweak={applying} />
                        <table className="table compact">
                            <tbody>
                                {applying.details.map((d) => (
                                    <tr key={d.label}>
                                        <td>{d.label}</td>
                                        <td className="mono">
                                            {d.current} → {d.desired}
                                        </td>
                                    </tr>
                                ))}
                            </tbody>
                        </table>
                    </>
                )}
            </ConfirmDialog>
            <ConfirmDialog
                open={dialog !== null}
                title={`${dialog?.direction === "undo" ? "Undo" : "Turn on"} "${dialog?.preset.name}"?`}
                confirmLabel={`${dialog?.direction === "undo" ? "Undo" : "Apply"} ${dialogWork.length} ${dialogWork.length === 1 ? "change" : "changes"}`}
                onConfirm={() => {
                    const d = dialog;
                    setDialog(null);
                    if (d) void runPreset(d.preset, d.direction);
                }}
                onCancel={() => setDialog(null)}
            >
                <p>
                    {dialog?.direction === "undo"
                        ? "These settings go back to the values they had before Veltra changed them."
                        : "These settings change. Each one can be undone separately."}
                </p>
                <ul className="plain preset-list">
                    {dialogWork.map((t) => (
                        <li key={t.id}>
                            {t.name}
                            {dialog?.direction === "on" && (
                                <>
                                    {t.risk !== "low" && <RiskBadge risk={t.risk} />} <span className="muted small">{t.drawbacks}</span>
                                </>
                            )}
                        </li>
                    ))}
                </ul>
            </ConfirmDialog>
        </div>
    );
}

function BenefitLines({ tweak }: { tweak: TweakInfo }) {
    return (
        <>
            <p>
                <strong>Benefit:</strong> {tweak.benefit}
            </p>
            <p>
                <strong>Disadvantages:</strong> {tweak.drawbacks}
            </p>
        </>
    );
}

function PresetCard(props: {
    preset: TweakPreset;
    list: TweakInfo[];
    progress: { done: number; total: number } | null;
    disabled: boolean;
    onOpen: (direction: Direction) => void;
}) {
    const { preset, list, progress, disabled, onOpen } = props;
    const members = presetMembers(preset, list);
    const { applied, count } = presetCounts(members);
    const direction: Direction = presetWork(members, "on").length === 0 ? "undo" : "on";
    const empty = presetWork(members, direction).length === 0;
    return (
        <button
            type="button"
            className={applied === count ? "preset done" : "preset"}
            disabled={disabled || empty}
            onClick={() => onOpen(direction)}
        >
            <span className="preset-icon">
                <Icon name={presetIcons.get(preset.icon) ?? "tweaks"} />
            </span>
            <span className="preset-text">
                <span className="preset-head">
                    <strong>{preset.name}</strong>
                    <span className="preset-state">{progress ? `${progress.done + 1} of ${progress.total}…` : `${applied} of ${count}`}</span>
                </span>
                <span className="muted small">{preset.description}</span>
            </span>
            <span className="preset-bar" style={{ width: `${count === 0 ? 0 : (100 * applied) / count}%` }} />
        </button>
    );
}

function TweakRow(props: {
    tweak: TweakInfo;
    busy: boolean;
    running: boolean;
    onApply: () => void;
    onRevert: () => void;
    onVerify: () => void;
    onSettings: () => void;
}) {
    const { tweak: t, busy, running, onApply, onRevert, onVerify, onSettings } = props;
    const [open, setOpen] = useState(false);
    const action = t.appliedEntryId !== null ? { label: "Revert", run: onRevert } : canApply(t) ? { label: "Apply", run: onApply } : null;
    return (
        <div className={open ? "tweak open" : "tweak"}>
            <div className="row-main list-row">
                <button type="button" className="icon-btn tweak-toggle" aria-expanded={open} aria-label={`Details for ${t.name}`} onClick={() => setOpen(!open)}>
                    <Icon name="chevron" size={16} />
                </button>
                <div className="row-text grow">
                    <span className="row-title">
                        {t.name} {t.state === "applied" && <Badge tone="good">Applied</Badge>}
                        {t.state === "partial" && <Badge tone="warn">Partly applied</Badge>}
                        {t.state === "unsupported" && <Badge>Not supported</Badge>}
                        {t.state === "error" && <Badge tone="bad">Error</Badge>}
                        {t.risk !== "low" && <RiskBadge risk={t.risk} />}
                        {t.recommended && t.state !== "applied" && <Badge tone="accent">Recommended</Badge>}
                        {t.requiresAdmin && <Badge tone="warn">Admin</Badge>}
                        {t.requiresSignout && <Badge>Sign-out needed</Badge>}
                    </span>
                    <span className="muted small">{t.description}</span>
                    {t.message && <span className="warn-text small">{t.message}</span>}
                </div>
                {action && (
                    <button type="button" className="btn" disabled={busy || running} onClick={action.run}>
                        {busy ? <Spinner /> : action.label}
                    </button>
                )}
            </div>
            <Collapse open={open}>
                <div className="row-details">
                    <BenefitLines tweak={t} />
                    <table className="table compact">
                        <thead>
                            <tr>
                                <th>Setting</th>
                                <th>Now</th>
                                <th>With this tweak</th>
                            </tr>
                        </thead>
                        <tbody>
                            {t.details.map((d) => (
                                <tr key={d.label}>
                                    <td>{d.label}</td>
                                    <td className={d.matches ? "mono good-text" : "mono"}>{d.current}</td>
                                    <td className="mono">{d.desired}</td>
                                </tr>
                            ))}
                        </tbody>
                    </table>
                    {t.appliedEntryId === null && t.state === "applied" && (
                        <p className="muted">This was already set before Veltra, so there is nothing to revert.</p>
                    )}
                    <div className="toolbar">
                        <span className="muted small">
                            {riskText(t.risk)} · {t.supportedWindows} · {t.settingsLocation}
                        </span>
                        {t.hasSettingsPage && (
                            <button type="button" className="btn btn-ghost" onClick={onSettings}>
                                <Icon name="open" size={14} />
                                Open in Settings
                            </button>
                        )}
                        <button type="button" className="btn btn-ghost" disabled={busy} onClick={onVerify}>
                            Check again
                        </button>
                    </div>
                </div>
            </Collapse>
        </div>
    );
}
