import { useState } from "react";
import { Card, CheckBox, Choice, ErrorNotice, Notice } from "../../components";
import { priorityLabel, type PriorityClass } from "../../format/format";
import { useAsyncData } from "../../hooks/useAsyncData";
import { useAttempt } from "../../hooks/useAttempt";
import { api, type PriorityRule } from "../../ipc";
import { priorityOptions } from "../processes/processes";

export function PriorityRulesCard() {
    const attempt = useAttempt();
    const rules = useAsyncData(() => api.priorityRules());
    const [name, setName] = useState("");
    const [priority, setPriority] = useState<PriorityClass>("belowNormal");

    const save = (rule: PriorityRule) =>
        attempt("Could not save rule", async () => {
            await api.savePriorityRule(rule);
            void rules.reload();
        });
    const add = () => {
        void save({ id: "", exeName: name.trim(), priority, enabled: true });
        setName("");
    };
    const remove = (rule: PriorityRule) =>
        attempt("Could not remove rule", async () => {
            await api.deletePriorityRule(rule.id);
            void rules.reload();
        });

    return (
        <Card title="Application priority rules">
            <Notice>
                Rules set the CPU priority of matching apps you run, each time they start, while Veltra is running. Windows system
                processes, security software and anti-cheat processes are never changed. Removing a rule restores the original priority
                of running processes.
            </Notice>
            <div className="form-row">
                <label className="form-col grow">
                    <span className="setup-label">Executable name</span>
                    <input placeholder="e.g. OneDrive.exe" maxLength={100} value={name} onChange={(e) => setName(e.target.value)} />
                </label>
                <Choice label="Priority" value={priority} options={priorityOptions} onChange={(v) => setPriority(v as PriorityClass)} />
                <button type="button" className="btn btn-primary" disabled={name.trim() === ""} onClick={add}>
                    Add rule
                </button>
            </div>
            <ErrorNotice error={rules.error} />
            <table className="table">
                <tbody>
                    {(rules.error ? [] : (rules.data ?? [])).map((rule) => (
                        <tr key={rule.id}>
                            <td className="mono">{rule.exeName}</td>
                            <td>{priorityLabel(rule.priority)}</td>
                            <td>
                                <CheckBox label="Enabled" checked={rule.enabled} onChange={(on) => void save({ ...rule, enabled: on })} />
                            </td>
                            <td className="right">
                                <button type="button" className="btn btn-ghost" onClick={() => void remove(rule)}>
                                    Remove
                                </button>
                            </td>
                        </tr>
                    ))}
                </tbody>
            </table>
        </Card>
    );
}
