import type { ReactNode } from "react";
import { Card, ErrorNotice, Icon, Meter, PageHeader, Spinner, useToast, type IconName } from "../../components";
import { formatBytes, formatFrequency, formatTemperature, UNAVAILABLE } from "../../format/format";
import { useAsyncData } from "../../hooks/useAsyncData";
import { api, errorText } from "../../ipc";
import { useMetrics } from "../../metrics/MetricsStore";
import type { Snapshot } from "../../metrics/types";
import { buildPcReport, formatPowerOnTime, groupModules, lifeLeft, type DriveInfo } from "./report";

const FINDING_ICON: Record<string, IconName> = { good: "check", warn: "warning" };
type Volume = NonNullable<Snapshot["disks"]>[number];

function Pairs({ rows }: { rows: Array<[string, ReactNode]> }) {
    return (
        <div className="kv small">
            {rows.map(([label, value]) => (
                <Pair key={label} label={label} value={value} />
            ))}
        </div>
    );
}
const Pair = ({ label, value }: { label: string; value: ReactNode }) => (
    <>
        <span>{label}</span>
        <span>{value}</span>
    </>
);

export function PcScreen() {
    const toast = useToast();
    const { snapshot } = useMetrics();
    const hardware = useAsyncData(() => api.hardware());
    const inventory = useAsyncData(() => api.inventory());
    const hw = hardware.data;
    const inv = inventory.data;
    const modules = inv?.memory ?? [];

    const copy = async () => {
        try {
            await navigator.clipboard.writeText(buildPcReport(hw!, inv!));
            toast("success", "Report copied", "It has no computer name, user name or serial numbers.");
        } catch (failure) {
            toast("error", "Could not copy the report", errorText(failure));
        }
    };
    const openDisplaySettings = () =>
        api.openDisplaySettings().catch((failure) => toast("error", "Could not open Settings", errorText(failure)));
    const bios = inv ? [inv.firmware.version, inv.firmware.date && `(${inv.firmware.date})`].filter(Boolean).join(" ") : "";

    return (
        <div className="page">
            <PageHeader
                title="My PC"
                subtitle="What is inside, and whether it runs as fast as it can."
                actions={
                    <>
                        <button type="button" className="btn" disabled={inventory.loading} onClick={() => void inventory.reload()}>
                            {inventory.loading ? <Spinner /> : "Check again"}
                        </button>
                        <button type="button" className="btn btn-primary" disabled={!hw || !inv} onClick={copy}>
                            <Icon name="copy" size={15} />
                            Copy report
                        </button>
                    </>
                }
            />
            <ErrorNotice error={hardware.error ?? inventory.error} />
            {inv && inv.findings.length > 0 && (
                <div className="rows">
                    {inv.findings.map((f, i) => (
                        <div key={i} className="finding">
                            <span className={`finding-icon ${f.level}`}>
                                <Icon name={FINDING_ICON[f.level] ?? "info"} size={16} />
                            </span>
                            <div className="row-text grow">
                                <strong>{f.title}</strong>
                                <div className="muted small">{f.detail}</div>
                            </div>
                            {f.displaySettings && (
                                <button type="button" className="btn" onClick={openDisplaySettings}>
                                    Open display settings
                                </button>
                            )}
                        </div>
                    ))}
                </div>
            )}
            <div className="grid grid-2">
                <Card title="Processor and board" icon="cpu">
                    {hw ? (
                        <Pairs
                            rows={[
                                ["Processor", hw.cpuBrand || UNAVAILABLE],
                                ["Cores / threads", `${hw.physicalCores ?? UNAVAILABLE} / ${hw.logicalCores}`],
                                ["Base clock", formatFrequency(hw.baseMhz)],
                                ["Motherboard", hw.motherboard ?? UNAVAILABLE],
                                ["BIOS", bios || UNAVAILABLE],
                            ]}
                        />
                    ) : (
                        <p className="muted">Collecting hardware information…</p>
                    )}
                </Card>
                <Card title="Memory" icon="memory">
                    <div className="big-value">
                        {hw ? formatBytes(modules.length > 0 ? modules.reduce((sum, m) => sum + m.size, 0) : hw.totalMemory, 0) : "—"}
                    </div>
                    {inv && (
                        <div className="kv small">
                            {groupModules(modules).map((g, i) => (
                                <Pair key={i} label={g.title} value={g.detail} />
                            ))}
                            {inv.memorySlots > 0 && <Pair label="Slots used" value={`${modules.length} of ${inv.memorySlots}`} />}
                        </div>
                    )}
                </Card>
                <Card title="Graphics" icon="gpu">
                    {hw && hw.gpus.length > 0
                        ? hw.gpus.map((g) => (
                              <div key={g.name} className="device">
                                  <strong>{g.name}</strong>
                                  <span className="muted small">
                                      {g.vramBytes ? `${formatBytes(g.vramBytes)} video memory` : "Shares the memory of your PC"}
                                  </span>
                              </div>
                          ))
                        : <p className="muted">{hw ? UNAVAILABLE : "Collecting…"}</p>}
                </Card>
                <Card title="Displays" icon="display">
                    {inv && inv.displays.length > 0 ? (
                        inv.displays.map((d, i) => (
                            <div key={i} className="device">
                                <span>
                                    <strong>{d.name}</strong>
                                    {inv.displays.length > 1 && d.primary && <span className="muted small"> main display</span>}
                                </span>
                                <span className="muted small">
                                    {d.width} × {d.height}, {d.hz} Hz{d.maxHz > d.hz + 1 && ` (up to ${d.maxHz} Hz)`}
                                    {d.hdrSupported === true && (d.hdrOn ? ", HDR on" : ", HDR available but off")}
                                </span>
                            </div>
                        ))
                    ) : (
                        <p className="muted">{UNAVAILABLE}</p>
                    )}
                </Card>
            </div>
            {inv && inv.drives.length > 0 && (
                <section className="tweak-group">
                    <h2>Drives</h2>
                    <div className="grid grid-2">
                        {inv.drives.map((d) => (
                            <DriveCard key={d.index} drive={d} volumes={snapshot?.disks ?? []} />
                        ))}
                    </div>
                </section>
            )}
            <Card title="Windows" icon="windows">
                {hw && (
                    <Pairs
                        rows={[
                            ["Version", [hw.os.productName, hw.os.displayVersion].filter(Boolean).join(" ")],
                            ["Build", hw.os.build ?? UNAVAILABLE],
                            ["Computer name", hw.hostname ?? UNAVAILABLE],
                            ["Battery", hw.hasBattery ? "Present" : "None detected"],
                        ]}
                    />
                )}
            </Card>
        </div>
    );
}

export function DriveCard({ drive, volumes }: { drive: DriveInfo; volumes: Volume[] }) {
    const mine = volumes.filter((v) => drive.letters.some((l) => (v.mount ?? "").toUpperCase().startsWith(l.toUpperCase())));
    const life = lifeLeft(drive);
    const h = drive.health;
    return (
        <Card>
            <div className="drive-head">
                <span className="tile-icon">
                    <Icon name="drive" />
                </span>
                <div className="device grow">
                    <strong>{drive.model}</strong>
                    <span className="muted small">
                        {drive.kind}, {formatBytes(drive.size, 0)}
                    </span>
                </div>
                {h && life !== null && (
                    <div className={h.warning || life <= 10 ? "life low" : "life"} title="Rated life left, as the drive reports it">
                        <strong>{life}%</strong>
                        <div className="muted small">life left</div>
                    </div>
                )}
            </div>
            {mine.map((v) => {
                const total = v.total ?? 0;
                const available = v.available ?? 0;
                return (
                    <div key={v.mount} className="volume">
                        <div className="volume-line">
                            <span>{(v.mount ?? "").replace("\\", "")}</span>
                            <span className="muted small">
                                {formatBytes(v.available)} free of {formatBytes(v.total)}
                            </span>
                        </div>
                        <Meter value={total === 0 ? 0 : ((total - available) * 100) / total} label={`Space used on ${v.mount}`} />
                    </div>
                );
            })}
            {h ? (
                <Pairs
                    rows={[
                        ["Temperature", formatTemperature(h.temperatureC)],
                        ["Written so far", formatBytes(h.bytesWritten)],
                        ["Time in use", h.powerOnHours === null ? UNAVAILABLE : formatPowerOnTime(h.powerOnHours)],
                    ]}
                />
            ) : (
                <p className="muted small">This drive does not report its health to Windows in a way Veltra can read.</p>
            )}
        </Card>
    );
}
