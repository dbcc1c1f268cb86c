import { useState } from "react";
import { Badge, Card, ErrorNotice, Notice, useToast } from "../../components";
import { useAsyncData } from "../../hooks/useAsyncData";
import { useAttempt } from "../../hooks/useAttempt";
import { api, type PowerPlan } from "../../ipc";

export function PowerPlansTab() {
    const toast = useToast();
    const attempt = useAttempt();
    const plans = useAsyncData(() => api.powerPlans());
    const [busy, setBusy] = useState(false);
    const activate = async (plan: PowerPlan) => {
        setBusy(true);
        await attempt("Could not change the power plan", async () => {
            await api.setPowerPlan(plan.guid);
            toast("success", `Power plan set to ${plan.name}`, "Undo from Activity History or switch back here.");
            void plans.reload();
        });
        setBusy(false);
    };
    return (
        <Card title="Power plans">
            <Notice>
                High performance keeps the processor at higher clock speeds, which can help sustained workloads but increases power use, heat
                and fan noise. On laptops, Balanced is usually the better choice on battery.
            </Notice>
            <ErrorNotice error={plans.error} />
            <div className="list">
                {(plans.data ?? []).map((plan) => (
                    <div key={plan.guid} className="row-card">
                        <div className="row-text grow">
                            <span className="row-title">
                                {plan.name} {plan.active && <Badge tone="good">Active</Badge>}
                            </span>
                            <span className="muted small mono">{plan.guid}</span>
                        </div>
                        {!plan.active && (
                            <button type="button" className="btn" disabled={busy} onClick={() => void activate(plan)}>
                                Activate
                            </button>
                        )}
                    </div>
                ))}
            </div>
        </Card>
    );
}
