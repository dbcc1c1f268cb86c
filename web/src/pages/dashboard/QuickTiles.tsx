import { useState } from "react";
import { ConfirmDialog, SegmentedControl, Tile, ToggleRow, useToast } from "../../components";
import type { PageId } from "../../frame/pages";
import { useEventValue } from "../../hooks/useEvent";
import { api, errorText, type KeepAwakeStatus } from "../../ipc";

const DURATIONS = [
    { value: "30", label: "30 min" },
    { value: "60", label: "1 hour" },
    { value: "120", label: "2 hours" },
    { value: "240", label: "4 hours" },
    { value: "0", label: "No limit" },
];

const clock = (stamp: string) => new Date(stamp).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });

export function QuickTiles({ onNavigate }: { onNavigate: (page: PageId) => void }) {
    const toast = useToast();
    const miniOpen = useEventValue<boolean>(api.isMiniMonitorOpen, "mini") === true;
    const awake = useEventValue<KeepAwakeStatus>(api.keepAwakeStatus, "keep-awake");
    const [dialog, setDialog] = useState(false);
    const [minutes, setMinutes] = useState("60");
    const [display, setDisplay] = useState(true);
    const failed = (title: string) => (failure: unknown) => toast("error", title, errorText(failure));

    const awakeOn = awake?.on === true;
    const awakeText = !awakeOn
        ? "Stop it from going to sleep"
        : awake?.until
          ? `On until ${clock(awake.until)}`
          : "On until you turn it off";

    return (
        <div className="grid grid-4 tiles">
            <Tile
                icon="mini"
                title="Mini monitor"
                text={miniOpen ? "Shown on your screen" : "Live usage, always on top"}
                toggle
                on={miniOpen}
                onClick={() => api.miniMonitorSet(!miniOpen).catch(failed("Mini monitor did not open"))}
            />
            <Tile
                icon="awake"
                title="Keep PC awake"
                text={awakeText}
                toggle
                on={awakeOn}
                onClick={() => (awakeOn ? api.keepAwakeStop().catch(failed("Keep awake is still on")) : setDialog(true))}
            />
            <Tile icon="trash" title="Free up space" text="Remove temporary files" onClick={() => onNavigate("optimizer")} />
            <Tile
                icon="network"
                title="Check connection"
                text="Delay and losses, step by step"
                onClick={() => onNavigate("network")}
            />
            <ConfirmDialog
                open={dialog}
                title="Keep PC awake"
                confirmLabel="Turn on"
                onCancel={() => setDialog(false)}
                onConfirm={() => {
                    setDialog(false);
                    const chosen = Number(minutes);
                    api.keepAwakeStart(chosen === 0 ? null : chosen, display).catch(failed("Keep awake did not turn on"));
                }}
            >
                <p>
                    Your PC does not go to sleep on its own while this is on. No Windows setting is changed, and it ends
                    when Veltra closes.
                </p>
                <SegmentedControl compact label="How long" value={minutes} options={DURATIONS} onChange={setMinutes} />
                <ToggleRow title="Keep the screen on too" checked={display} onChange={setDisplay} />
            </ConfirmDialog>
        </div>
    );
}
