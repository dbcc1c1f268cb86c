import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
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

const PREVIOUS_KEYS = ["ArrowLeft", "ArrowUp"];
const NEXT_KEYS = ["ArrowRight", "ArrowDown"];

// The item a key moves the choice to, round the group; null for any other key. `upDown`
// false leaves the up and down arrows to the page (a tab strip is a row).
export function movedChoice(key: string, count: number, chosen: number, upDown = true): number | null {
    if (count === 0) return null;
    const previous = upDown ? PREVIOUS_KEYS : PREVIOUS_KEYS.slice(0, 1);
    const next = upDown ? NEXT_KEYS : NEXT_KEYS.slice(0, 1);
    if (key === "Home") return 0;
    if (key === "End") return count - 1;
    if (previous.includes(key)) return chosen <= 0 ? count - 1 : chosen - 1;
    if (next.includes(key)) return (chosen + 1) % count;
    return null;
}

// A group of choices is one Tab stop: the chosen item (the first while none is) takes the
// focus, and the keys of `movedChoice` choose and focus another item. The items are the
// group's buttons, in the order of `values`.
export function choiceGroup<T>(values: readonly T[], current: T, onChange: (value: T) => void, upDown = true) {
    const chosen = values.indexOf(current);
    return {
        tabIndex: (index: number) => (index === Math.max(chosen, 0) ? 0 : -1),
        onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
            if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
            const index = movedChoice(event.key, values.length, chosen, upDown);
            if (index === null) return;
            event.preventDefault();
            event.currentTarget.querySelectorAll<HTMLElement>(":scope > button")[index]?.focus();
            if (index !== chosen) onChange(values[index]);
        },
    };
}

// A table row that opens or selects something: reached with Tab and chosen with Enter or
// Space, as with the mouse.
export function clickableRow(onChoose: () => void, selected = false) {
    return {
        className: selected ? "clickable selected" : "clickable",
        tabIndex: 0,
        onClick: onChoose,
        onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
            if (event.target !== event.currentTarget || (event.key !== "Enter" && event.key !== " ")) return;
            event.preventDefault();
            onChoose();
        },
    };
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
    const keys = choiceGroup(
        options.map((option) => option.value),
        value,
        onChange,
    );
    return (
        <div ref={box} className={compact ? "seg seg-compact" : "seg"} role="radiogroup" aria-label={label} onKeyDown={keys.onKeyDown}>
            <div ref={lens} className="lens" aria-hidden="true" />
            {options.map((option, index) => {
                const active = option.value === value;
                return (
                    <button
                        key={option.value}
                        type="button"
                        role="radio"
                        aria-checked={active}
                        tabIndex={keys.tabIndex(index)}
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
    const keys = choiceGroup(
        tabs.map((tab) => tab.id),
        value,
        onChange,
        false,
    );
    return (
        <div ref={box} className="tabs" role="tablist" onKeyDown={keys.onKeyDown}>
            <div ref={lens} className="lens" aria-hidden="true" />
            {tabs.map((tab, index) => {
                const active = tab.id === value;
                return (
                    <button
                        key={tab.id}
                        type="button"
                        role="tab"
                        aria-selected={active}
                        tabIndex={keys.tabIndex(index)}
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
