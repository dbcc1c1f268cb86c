import type { ReactNode } from "react";

export function CheckBox(props: { label: ReactNode; checked: boolean; onChange: (checked: boolean) => void; disabled?: boolean }) {
    return (
        <label className="check">
            <input type="checkbox" checked={props.checked} disabled={props.disabled} onChange={(e) => props.onChange(e.target.checked)} />
            <span>{props.label}</span>
        </label>
    );
}

// A labelled drop-down; `options` are [value, text] pairs.
export function Choice<T extends string | number>(props: {
    label: string;
    value: T | "";
    options: Array<[T, string]>;
    onChange: (value: T) => void;
    disabled?: boolean;
    children?: ReactNode;
}) {
    const { label, value, options, onChange, disabled, children } = props;
    return (
        <label className="form-col">
            <span className="setup-label">{label}</span>
            <select
                aria-label={label}
                value={value}
                disabled={disabled}
                onChange={(e) => onChange((typeof options[0]?.[0] === "number" ? Number(e.target.value) : e.target.value) as T)}
            >
                {children}
                {options.map(([v, text]) => (
                    <option key={v} value={v}>
                        {text}
                    </option>
                ))}
            </select>
        </label>
    );
}
