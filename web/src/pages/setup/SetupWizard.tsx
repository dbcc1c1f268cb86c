import { useState } from "react";
import { ErrorNotice, Notice } from "../../components";
import { useGlass } from "../../effects/glass";
import { useSettings } from "../../frame/SettingsStore";
import type { PageId } from "../../frame/pages";
import { errorText } from "../../ipc";

// First-run setup: its steps come in a later build; until then it only marks setup as done.
export function SetupWizard({ onDone }: { onDone: (page: PageId) => void }) {
    const { settings, save } = useSettings();
    const card = useGlass<HTMLDivElement>("thick");
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const finish = async () => {
        if (!settings) return;
        setBusy(true);
        setError(null);
        try {
            await save({ ...settings, setupCompleted: true });
            onDone("dashboard");
        } catch (failure) {
            setError(errorText(failure));
            setBusy(false);
        }
    };
    return (
        <div className="setup">
            <div ref={card} className="setup-card glass-thick" role="region" aria-label="First-run setup">
                <div className="setup-body">
                    <h1 className="setup-hero">Welcome to Veltra</h1>
                    <Notice tone="info">The guided first-run setup is coming in this build.</Notice>
                    <ErrorNotice error={error} />
                </div>
                <div className="modal-actions">
                    <button type="button" className="btn btn-primary" disabled={busy || !settings} onClick={finish}>
                        {busy ? "Working…" : "Start using Veltra"}
                    </button>
                </div>
            </div>
        </div>
    );
}
