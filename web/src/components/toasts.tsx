import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { useExitAnimation } from "../effects/exitAnimation";
import { useGlass } from "../effects/glass";
import { Icon, type IconName } from "./icons";

export type ToastKind = "success" | "info" | "warning" | "error";

export interface ToastItem {
    id: number;
    kind: ToastKind;
    title: string;
    detail?: string;
}

export type PushToast = (kind: ToastKind, title: string, detail?: string) => void;

export const MAX_TOASTS = 5;

export const toastLifetime = (kind: ToastKind) => (kind === "error" ? 9000 : 5000);

// The newest four and the new one: the oldest goes first.
export function withToast(list: ToastItem[], item: ToastItem): ToastItem[] {
    return [...list.slice(-(MAX_TOASTS - 1)), item];
}

const ToastContext = createContext<PushToast>(() => {});

export const useToast = () => useContext(ToastContext);

let nextToastId = 1;

export function ToastHost({ children }: { children?: ReactNode }) {
    const [toasts, setToasts] = useState<ToastItem[]>([]);
    const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

    const dismiss = useCallback((id: number) => setToasts((list) => list.filter((t) => t.id !== id)), []);
    const push = useCallback<PushToast>(
        (kind, title, detail) => {
            const item: ToastItem = { id: nextToastId++, kind, title, detail };
            setToasts((list) => withToast(list, item));
            const timer = setTimeout(() => {
                timers.current.delete(timer);
                dismiss(item.id);
            }, toastLifetime(kind));
            timers.current.add(timer);
        },
        [dismiss],
    );

    useEffect(() => {
        const pending = timers.current;
        return () => pending.forEach(clearTimeout);
    }, []);

    return (
        <ToastContext.Provider value={push}>
            {children}
            <div className="toasts" role="status" aria-live="polite">
                {toasts.map((item) => (
                    <Toast key={item.id} item={item} onDismiss={() => dismiss(item.id)} />
                ))}
            </div>
        </ToastContext.Provider>
    );
}

const KIND_ICON: Record<ToastKind, IconName> = { success: "check", error: "x", warning: "warning", info: "info" };
const TOAST_EXIT: Keyframe[] = [
    { opacity: 1, transform: "none", filter: "none" },
    { opacity: 0, transform: "translateX(24px) scale(0.96)", filter: "blur(4px)" },
];

export function Toast({ item, onDismiss }: { item: ToastItem; onDismiss: () => void }) {
    const ref = useGlass<HTMLDivElement>("regular");
    useExitAnimation(ref, TOAST_EXIT);
    return (
        <div ref={ref} className={`toast toast-${item.kind}`}>
            <Icon name={KIND_ICON[item.kind]} />
            <div className="toast-body">
                <strong>{item.title}</strong>
                {item.detail && <div className="muted small">{item.detail}</div>}
            </div>
            <button type="button" className="icon-btn" aria-label="Dismiss" title="Dismiss" onClick={onDismiss}>
                <Icon name="x" size={14} />
            </button>
        </div>
    );
}
