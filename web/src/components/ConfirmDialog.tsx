import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useExitAnimation } from "../effects/exitAnimation";
import { useGlass } from "../effects/glass";

interface Props {
    open: boolean;
    title: string;
    children?: ReactNode;
    confirmLabel: string;
    danger?: boolean;
    acknowledgement?: string;
    busy?: boolean;
    onConfirm: () => void;
    onCancel: () => void;
}

export function ConfirmDialog(props: Props) {
    if (!props.open) return null;
    // A fresh panel per opening, so the acknowledgement starts unchecked. It is drawn at the root:
    // inside an animated or glass ancestor its fixed backdrop would only cover that ancestor.
    return createPortal(<DialogPanel {...props} />, document.body);
}

const BACKDROP_EXIT: Keyframe[] = [{ background: "rgba(0, 0, 0, 0.3)" }, { background: "transparent" }];
const PANEL_EXIT = {
    selector: ".modal",
    keyframes: [
        { opacity: 1, transform: "none" },
        { opacity: 0, transform: "scale(0.96)" },
    ],
};

function DialogPanel({ title, children, confirmLabel, danger, acknowledgement, busy = false, onConfirm, onCancel }: Props) {
    const [acknowledged, setAcknowledged] = useState(false);
    const backdrop = useRef<HTMLDivElement>(null);
    const panel = useGlass<HTMLDivElement>("thick");
    const cancel = useRef<HTMLButtonElement>(null);
    const titleId = useId();
    useExitAnimation(backdrop, BACKDROP_EXIT, PANEL_EXIT);

    useEffect(() => cancel.current?.focus(), []);
    useEffect(() => {
        const onKey = (event: KeyboardEvent) => {
            if (event.key === "Escape" && !busy) onCancel();
        };
        document.addEventListener("keydown", onKey);
        return () => document.removeEventListener("keydown", onKey);
    }, [busy, onCancel]);

    const canConfirm = !busy && (acknowledgement === undefined || acknowledged);
    return (
        <div
            ref={backdrop}
            className="modal-backdrop"
            onPointerDown={(event) => {
                if (event.target === event.currentTarget && !busy) onCancel();
            }}
        >
            <div ref={panel} className="modal" role="dialog" aria-modal="true" aria-labelledby={titleId}>
                <h2 id={titleId}>{title}</h2>
                <div className="modal-body">{children}</div>
                {acknowledgement !== undefined && (
                    <label className="check">
                        <input type="checkbox" checked={acknowledged} onChange={(e) => setAcknowledged(e.target.checked)} />
                        <span>{acknowledgement}</span>
                    </label>
                )}
                <div className="modal-actions">
                    <button ref={cancel} type="button" className="btn" disabled={busy} onClick={onCancel}>
                        Cancel
                    </button>
                    <button
                        type="button"
                        className={danger ? "btn btn-danger" : "btn btn-primary"}
                        disabled={!canConfirm}
                        onClick={onConfirm}
                    >
                        {busy ? "Working…" : confirmLabel}
                    </button>
                </div>
            </div>
        </div>
    );
}
