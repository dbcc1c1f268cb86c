import { useEffect, useRef, useState, type ReactNode } from "react";
import { useSlidingLens } from "../effects/slidingLens";

export function Collapse({ open, children }: { open: boolean; children?: ReactNode }) {
    // Children stay until the closing transition has ended, so they fold away rather than vanish.
    const [mounted, setMounted] = useState(open);
    useEffect(() => {
        if (open) setMounted(true);
    }, [open]);
    return (
        <div
            className={open ? "collapse open" : "collapse"}
            inert={!open}
            onTransitionEnd={(event) => {
                if (!open && event.target === event.currentTarget) setMounted(false);
            }}
        >
            <div className="collapse-inner">{(open || mounted) && children}</div>
        </div>
    );
}

export interface SegmentOption<T extends string> {
    value: T;
    label: string;
    hint?: string;
}

export function SegmentedControl<T extends string>(props: {
    value: T;
    options: SegmentOption<T>[];
    onChange: (value: T) => void;
    label: string;
    compact?: boolean;
}) {
    const { value, options, onChange, label, compact = false } = props;
    const { box, lens } = useSlidingLens(".seg-item.active", value);
    return (
        <div ref={box} className={compact ? "seg seg-compact" : "seg"} role="radiogroup" aria-label={label}>
            <div ref={lens} className="lens" aria-hidden="true" />
            {options.map((option) => {
                const active = option.value === value;
                return (
                    <button
                        key={option.value}
                        type="button"
                        role="radio"
                        aria-checked={active}
                        className={active ? "seg-item active" : "seg-item"}
                        onClick={() => onChange(option.value)}
                    >
                        <span>{option.label}</span>
                        {option.hint && <small>{option.hint}</small>}
                    </button>
                );
            })}
        </div>
    );
}

export function Tabs<T extends string>(props: {
    tabs: Array<{ id: T; label: string }>;
    value: T;
    onChange: (id: T) => void;
}) {
    const { tabs, value, onChange } = props;
    const { box, lens } = useSlidingLens(".tab.active", value);
    return (
        <div ref={box} className="tabs" role="tablist">
            <div ref={lens} className="lens" aria-hidden="true" />
            {tabs.map((tab) => {
                const active = tab.id === value;
                return (
                    <button
                        key={tab.id}
                        type="button"
                        role="tab"
                        aria-selected={active}
                        className={active ? "tab active" : "tab"}
                        onClick={() => onChange(tab.id)}
                    >
                        {tab.label}
                    </button>
                );
            })}
        </div>
    );
}

export function ToggleRow(props: {
    checked: boolean;
    onChange: (checked: boolean) => void;
    title: string;
    desc?: ReactNode;
    disabled?: boolean;
}) {
    const { checked, onChange, title, desc, disabled } = props;
    const input = useRef<HTMLInputElement>(null);
    return (
        <label className="toggle-row">
            <span className="toggle-text">
                <strong>{title}</strong>
                {desc !== undefined && <span className="muted small">{desc}</span>}
            </span>
            <span className="switch">
                <input
                    ref={input}
                    type="checkbox"
                    role="switch"
                    checked={checked}
                    disabled={disabled}
                    onChange={(event) => onChange(event.target.checked)}
                />
                <span aria-hidden="true" />
            </span>
        </label>
    );
}
