import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { Badge, Card, CheckBox, Choice, clickableRow, ConfirmDialog, ErrorNotice, Notice, PageHeader, Spinner, useToast } from "../../components";
import { formatBytes, formatDuration, formatPercent, formatRate, priorityLabel, UNAVAILABLE } from "../../format/format";
import { useSettings } from "../../frame/SettingsStore";
import { useAttempt } from "../../hooks/useAttempt";
import { api, type ProcessDetails } from "../../ipc";
import { useProcessList } from "./processList";
import {
    filterProcesses,
    nextSort,
    priorityOptions,
    processSortKeys,
    refreshPeriod,
    shownStart,
    sortProcesses,
    type ProcessInfo,
    type SortState,
} from "./processes";

export function ProcessesScreen() {
    const { settings } = useSettings();
    const toast = useToast();
    const attempt = useAttempt();
    const list = useProcessList(refreshPeriod(settings?.refreshIntervalMs));
    const [search, setSearch] = useState("");
    const [mine, setMine] = useState(false);
    const [sort, setSort] = useState<SortState>({ column: "cpu", ascending: false });
    const [selected, setSelected] = useState<ProcessInfo | null>(null);
    const [details, setDetails] = useState<ProcessDetails | null>(null);
    const [busy, setBusy] = useState(false);
    const [ending, setEnding] = useState<ProcessInfo | null>(null);

    const all = list.data ?? [];
    const rows = useMemo(
        () => sortProcesses(filterProcesses(all, search, mine), sort.column, sort.ascending),
        [all, search, mine, sort],
    );

    // The pid whose details are wanted now: an answer for an earlier selection is dropped.
    const current = useRef<number | null>(null);
    const loadDetails = (p: ProcessInfo) =>
        attempt("Could not read process details", async () => {
            const answer = await api.processDetails(p.pid);
            if (current.current === p.pid) setDetails(answer);
        });
    const latestLoad = useRef(loadDetails);
    latestLoad.current = loadDetails;
    const select = useCallback((p: ProcessInfo) => {
        current.current = p.pid;
        setSelected(p);
        setDetails(null);
        void latestLoad.current(p);
    }, []);

    const setPriority = async (p: ProcessInfo, value: string) => {
        setBusy(true);
        if (await attempt("Could not change priority", () => api.setPriority(p.pid, value, shownStart(p)))) {
            toast("success", `${p.name} priority set to ${priorityLabel(value)}`, "Undo from Activity History; it resets when the app restarts.");
            await loadDetails(p);
        }
        setBusy(false);
    };

    const end = async (p: ProcessInfo) => {
        setBusy(true);
        if (await attempt(`Could not end ${p.name}`, () => api.terminate(p.pid, shownStart(p)))) {
            toast("success", `${p.name} ended`);
            if (current.current === p.pid) {
                current.current = null;
                setSelected(null);
                setDetails(null);
            }
            void list.reload();
        }
        setBusy(false);
        setEnding(null);
    };

    const openLocation = (p: ProcessInfo) => attempt("Could not open the file location", () => api.processOpenLocation(p.pid));

    return (
        <div className="page">
            <PageHeader
                title="Process Manager"
                subtitle={`${all.length} processes. CPU is shown as a share of the whole processor.`}
            />
            <div className="toolbar">
                <input
                    className="search"
                    placeholder="Search by name, PID or path"
                    aria-label="Search processes"
                    value={search}
                    onChange={(e) => setSearch(e.target.value)}
                />
                <CheckBox label="Only my processes" checked={mine} onChange={setMine} />
                {list.loading && <Spinner />}
            </div>
            <ErrorNotice error={list.error} />
            <div className="split">
                <Card className="grow scroll">
                    <ProcessTable rows={rows} sort={sort} selectedPid={selected?.pid} onSort={(c) => setSort((s) => nextSort(s, c))} onSelect={select} />
                </Card>
                <ProcessSidePanel
                    process={selected}
                    details={details}
                    busy={busy}
                    onPriority={setPriority}
                    onEnd={setEnding}
                    onOpenLocation={openLocation}
                />
            </div>
            <ConfirmDialog
                open={ending !== null}
                title={`End ${ending?.name}?`}
                confirmLabel="End process"
                danger
                acknowledgement="I understand unsaved work in this app will be lost."
                busy={busy}
                onConfirm={() => ending && void end(ending)}
                onCancel={() => setEnding(null)}
            >
                <p>Process {ending?.pid} will be closed immediately without saving. This cannot be undone.</p>
            </ConfirmDialog>
        </div>
    );
}

// Rows have one fixed height (styles.css), so only those in view, and a few around them, are
// drawn: a refresh of hundreds of processes stays one frame's work.
const ROW_HEIGHT = 33;
const OVERSCAN = 12;

function Spacer({ rows }: { rows: number }) {
    if (rows <= 0) return null;
    return (
        <tr aria-hidden="true" style={{ height: rows * ROW_HEIGHT }}>
            <td colSpan={processSortKeys.length} className="spacer" />
        </tr>
    );
}

export function ProcessTable(props: {
    rows: ProcessInfo[];
    sort: SortState;
    selectedPid: number | undefined;
    onSort: (column: SortState["column"]) => void;
    onSelect: (p: ProcessInfo) => void;
}) {
    const { rows, sort, selectedPid, onSort, onSelect } = props;
    const table = useRef<HTMLTableElement>(null);
    const [top, setTop] = useState(0);
    useEffect(() => {
        const scroller = table.current?.closest(".scroll");
        if (!scroller) return;
        const follow = () => setTop(scroller.scrollTop);
        scroller.addEventListener("scroll", follow, { passive: true });
        return () => scroller.removeEventListener("scroll", follow);
    }, []);
    // The scroller is never taller than the window.
    const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
    const last = Math.min(rows.length, Math.ceil((top + window.innerHeight) / ROW_HEIGHT) + OVERSCAN);
    return (
        <table ref={table} className="table compact sticky">
            <thead>
                <tr>
                    {processSortKeys.map((k) => (
                        <th key={k.id} className={k.id === "name" ? undefined : "num"}>
                            <button type="button" className="th-btn" onClick={() => onSort(k.id)}>
                                {k.heading} {sort.column === k.id ? (sort.ascending ? "▲" : "▼") : ""}
                            </button>
                        </th>
                    ))}
                </tr>
            </thead>
            <tbody>
                <Spacer rows={first} />
                {rows.slice(first, last).map((p) => (
                    <ProcessRow key={p.pid} p={p} selected={p.pid === selectedPid} onSelect={onSelect} />
                ))}
                <Spacer rows={rows.length - last} />
            </tbody>
        </table>
    );
}

const ProcessRow = memo(function ProcessRow({ p, selected, onSelect }: { p: ProcessInfo; selected: boolean; onSelect: (p: ProcessInfo) => void }) {
    return (
        <tr {...clickableRow(() => onSelect(p), selected)}>
            <td className="ellipsis">
                {p.name}
                {!p.ownedByCurrentUser && <span className="muted small"> · system</span>}
            </td>
            <td className="num muted">{p.pid}</td>
            <td className="num">{formatPercent(p.cpuPercent, 1)}</td>
            <td className="num">{formatBytes(p.memoryBytes)}</td>
            <td className="num">{formatRate(p.diskReadBps + p.diskWriteBps)}</td>
            <td className="num muted">{formatDuration(p.runTimeSecs)}</td>
        </tr>
    );
});

function ProcessSidePanel(props: {
    process: ProcessInfo | null;
    details: ProcessDetails | null;
    busy: boolean;
    onPriority: (p: ProcessInfo, value: string) => void;
    onEnd: (p: ProcessInfo) => void;
    onOpenLocation: (p: ProcessInfo) => void;
}) {
    const { process: p, details, busy, onPriority, onEnd, onOpenLocation } = props;
    if (!p)
        return (
            <Card title="Details" className="side">
                <p className="muted">Select a process to see details and actions.</p>
            </Card>
        );
    const path = details?.identity?.exePath ?? p.exePath;
    const memory = (key: "workingSet" | "peakWorkingSet" | "privateBytes") =>
        details?.memory ? formatBytes(details.memory[key]) : UNAVAILABLE;
    return (
        <Card title={p.name} className="side">
            <div className="kv small">
                <span>PID</span>
                <span>{p.pid}</span>
                <span>Parent PID</span>
                <span>{p.parentPid ?? UNAVAILABLE}</span>
                <span>Path</span>
                <span>
                    {path ? (
                        <>
                            <span className="mono break">{path}</span>{" "}
                            <button type="button" className="btn-link" onClick={() => onOpenLocation(p)}>
                                Open file location
                            </button>
                        </>
                    ) : (
                        UNAVAILABLE
                    )}
                </span>
                <span>Priority</span>
                <span>{details ? priorityLabel(details.priority) : "…"}</span>
                <span>Working set</span>
                <span>{memory("workingSet")}</span>
                <span>Peak working set</span>
                <span>{memory("peakWorkingSet")}</span>
                <span>Private (committed)</span>
                <span>{memory("privateBytes")}</span>
                <span>Virtual size</span>
                <span>{formatBytes(p.virtualBytes)}</span>
                <span>Status</span>
                <span>{p.status}</span>
            </div>
            {details?.protectedReason ? (
                <Notice tone="warn" icon="shield">
                    Protected: {details.protectedReason}. Veltra will not change or end this process.
                </Notice>
            ) : details ? (
                <>
                    <Choice
                        label="CPU priority"
                        value={details.priority ?? ""}
                        disabled={busy}
                        options={details.priority === "realtime" ? [...priorityOptions, ["realtime", "Realtime"]] : priorityOptions}
                        onChange={(v) => onPriority(p, v)}
                    >
                        {details.priority === null && <option value="">Unavailable</option>}
                    </Choice>
                    <p className="muted small">High priority can make other apps less responsive. Realtime is never offered.</p>
                    <button type="button" className="btn btn-danger" disabled={busy} onClick={() => onEnd(p)}>
                        End process
                    </button>
                </>
            ) : (
                <Spinner />
            )}
            {details?.identity && !details.identity.ownedByCurrentUser && <Badge>Runs as another user</Badge>}
        </Card>
    );
}
