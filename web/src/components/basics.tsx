import type { ReactNode } from "react";
import { clampPercent, isNumber, percentLevel } from "../format/format";
import { Icon, type IconName } from "./icons";

export function PageHeader({ title, subtitle, actions }: { title: string; subtitle?: ReactNode; actions?: ReactNode }) {
    return (
        <header className="page-header">
            <div>
                <h1>{title}</h1>
                {subtitle !== undefined && <p className="muted">{subtitle}</p>}
            </div>
            {actions !== undefined && <div className="page-actions">{actions}</div>}
        </header>
    );
}

export function Card(props: {
    title?: ReactNode;
    icon?: IconName;
    actions?: ReactNode;
    className?: string;
    children?: ReactNode;
}) {
    const { title, icon, actions, className, children } = props;
    return (
        <section className={className ? `card ${className}` : "card"}>
            {(title !== undefined || actions !== undefined) && (
                <div className="card-head">
                    {title !== undefined && (
                        <h2>
                            {icon && <Icon name={icon} size={15} />}
                            {title}
                        </h2>
                    )}
                    {actions !== undefined && <div className="card-actions">{actions}</div>}
                </div>
            )}
            {children}
        </section>
    );
}

export function Stat({ label, value, sub }: { label: ReactNode; value: ReactNode; sub?: ReactNode }) {
    return (
        <div className="stat">
            <div className="stat-label">{label}</div>
            <div className="stat-value">{value}</div>
            {sub !== undefined && <div className="stat-sub">{sub}</div>}
        </div>
    );
}

export function Meter({ value, label }: { value: number | null | undefined; label: string }) {
    const clamped = clampPercent(value);
    return (
        <div
            className="meter"
            role="meter"
            aria-label={label}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={isNumber(value) ? value : undefined}
        >
            <div className={`meter-fill meter-${percentLevel(value)}`} style={{ width: `${clamped}%` }} />
        </div>
    );
}

const RING_RADIUS = 23;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

export function RingGauge({ value, label, icon }: { value: number | null | undefined; label: string; icon: IconName }) {
    const clamped = clampPercent(value);
    return (
        <div
            className={`ring ring-${percentLevel(value)}`}
            role="meter"
            aria-label={label}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={isNumber(value) ? clamped : undefined}
        >
            <svg viewBox="0 0 54 54" width={54} height={54} aria-hidden="true">
                <circle className="ring-track" cx={27} cy={27} r={RING_RADIUS} />
                <circle
                    className="ring-fill"
                    cx={27}
                    cy={27}
                    r={RING_RADIUS}
                    strokeDasharray={RING_LENGTH}
                    strokeDashoffset={RING_LENGTH * (1 - clamped / 100)}
                />
            </svg>
            <Icon name={icon} size={17} />
        </div>
    );
}

export type BadgeTone = "neutral" | "good" | "warn" | "bad" | "accent";
export type NoticeTone = "info" | "warn" | "bad" | "good";

export function Badge({ tone = "neutral", children }: { tone?: BadgeTone; children?: ReactNode }) {
    return <span className={`badge tone-${tone}`}>{children}</span>;
}

// A level the page does not know counts as high.
const riskLevel = (risk: string) => (risk === "low" || risk === "medium" ? risk : "high");
const RISK_TEXT = { low: "Low risk", medium: "Medium risk", high: "High risk" };
export const riskText = (risk: string) => RISK_TEXT[riskLevel(risk)];

export function RiskBadge({ risk }: { risk: string }) {
    return <span className={`badge risk-${riskLevel(risk)}`}>{riskText(risk)}</span>;
}

const NOTICE_ICON: Record<NoticeTone, IconName> = { warn: "warning", bad: "warning", good: "check", info: "info" };

export function Notice({ tone = "info", icon, children }: { tone?: NoticeTone; icon?: IconName; children?: ReactNode }) {
    return (
        <div className={`notice notice-${tone}`}>
            <Icon name={icon ?? NOTICE_ICON[tone]} />
            <div>{children}</div>
        </div>
    );
}

export function ErrorNotice({ error }: { error: string | null | undefined }) {
    if (!error) return null;
    return <Notice tone="bad">{error}</Notice>;
}

export function Spinner({ label = "Loading" }: { label?: string }) {
    return (
        <span className="spinner" role="progressbar" aria-label={label}>
            <span />
        </span>
    );
}

export function EmptyState({ children }: { children?: ReactNode }) {
    return <div className="empty">{children}</div>;
}

export function Tile(props: {
    icon: IconName;
    title: string;
    text: ReactNode;
    on?: boolean;
    toggle?: boolean;
    onClick: () => void;
}) {
    const { icon, title, text, on = false, toggle = false, onClick } = props;
    return (
        <button type="button" className={on ? "tile on" : "tile"} aria-pressed={toggle ? on : undefined} onClick={onClick}>
            <span className="tile-icon">
                <Icon name={icon} />
            </span>
            <span className="tile-text">
                <strong>{title}</strong>
                <span className="muted small">{text}</span>
            </span>
        </button>
    );
}
