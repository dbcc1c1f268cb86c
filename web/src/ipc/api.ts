import { normalizeError } from "./errors";
import type { CommandName, Replies } from "./replies";
import type { Args, EventHandler, HostEnv, IpcClient } from "./transport";
import { createIpc } from "./transport";

export type { AppInfo } from "./replies";

let defaultIpc: IpcClient | null = null;

// The transport is picked on first use, once the host has had its chance to set itself up.
export function ipc(): IpcClient {
    defaultIpc ??= createIpc(globalThis as unknown as HostEnv);
    return defaultIpc;
}

export function invoke<T = unknown>(cmd: string, args?: Args): Promise<T> {
    return ipc().invoke<T>(cmd, args);
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<() => void> {
    return ipc().listen<T>(event, handler);
}

export type Call = (cmd: string, args?: Args) => Promise<unknown>;

// Rejects with a plain CommandError, never with an exception object.
export function makeCallCommand(client: () => IpcClient): Call {
    return async (cmd, args = {}) => {
        try {
            return await client().invoke(cmd, args);
        } catch (error) {
            throw normalizeError(error);
        }
    };
}

export const callCommand: Call = makeCallCommand(ipc);

// One method per command. Fixed confirmation keys are sent whatever the caller passes: the screens
// ask the user before they call.
export function createApiClient(call: Call) {
    // The one place where an answer is taken as its command's reply type.
    const ask = <C extends CommandName>(cmd: C, args?: Args) => call(cmd, args) as Promise<Replies[C]>;
    return {
        appInfo: () => ask("app_info"),
        snapshot: () => ask("get_snapshot"),
        history: (minutes: number) => ask("get_history", { minutes }),
        hardware: () => ask("get_hardware"),
        settings: () => ask("get_settings"),
        updateSettings: (settings: unknown) => ask("update_settings", { settings }),
        inventory: () => ask("pc_inventory"),
        openDisplaySettings: () => ask("open_display_settings"),
        keepAwakeStatus: () => ask("keep_awake_status"),
        keepAwakeStart: (minutes: number | null, display: boolean) => ask("keep_awake_start", { minutes, display }),
        keepAwakeStop: () => ask("keep_awake_stop"),
        isMiniMonitorOpen: () => ask("mini_monitor_open"),
        miniMonitorSet: (open: boolean) => ask("mini_monitor_set", { open }),
        showVeltra: () => ask("show_veltra"),
        previewWindowLook: (theme: string, backdrop: string) => ask("preview_window_look", { theme, backdrop }),
        activity: (limit?: number | null, category?: string | null) =>
            ask("activity_list", { limit: limit ?? null, category: category ?? null }),
        clearActivity: () => ask("activity_clear"),
        journal: (activeOnly: boolean) => ask("journal_list", { activeOnly }),
        revert: (entryId: string) => ask("journal_revert", { entryId }),
        restoreAll: () => ask("recovery_restore_all"),
        recoveryReport: () => ask("recovery_report"),
        createRestorePoint: (description: string) => ask("restore_point_create", { description }),
        dataFolder: () => ask("open_data_folder"),
        updaterState: () => ask("updater_state"),
        updaterRecordCheck: (latest: string | null, error: string | null) =>
            ask("updater_record_check", { latest, error }),
        updaterMarkInstalling: (version: string) => ask("updater_mark_installing", { version }),
        updaterInstallFailed: (error: string) => ask("updater_install_failed", { error }),
        analyze: () => ask("optimizer_analyze"),
        applyOptimizations: (tweakIds: string[], atomic: boolean) => ask("optimizer_apply", { tweakIds, atomic }),
        linkOptimizationRuns: (recordId: string, beforeRunId: string, afterRunId: string) =>
            ask("optimizer_link_runs", { recordId, beforeRunId, afterRunId }),
        optimizationHistory: () => ask("optimizer_history"),
        cleanupScan: () => ask("cleanup_scan"),
        cleanupRun: (categoryIds: string[]) => ask("cleanup_run", { categoryIds, confirmed: true }),
        // Names the kind ("cleanup", "storage", "analysis") so only that kind stops; null stops every one.
        cancelOperation: (operation: string | null = null) => ask("cancel_operation", { operation }),
        recycleBinInfo: () => ask("recycle_bin_info"),
        emptyRecycleBin: () => ask("recycle_bin_empty", { confirmed: true }),
        storage: () => ask("storage_analyze"),
        startupList: () => ask("startup_list"),
        startupDisable: (id: string) => ask("startup_disable", { id }),
        powerPlans: () => ask("power_plans"),
        setPowerPlan: (guid: string) => ask("power_plan_set", { guid }),
        tweaks: () => ask("tweaks_list"),
        applyTweak: (id: string) => ask("tweak_apply", { id }),
        revertTweak: (id: string) => ask("tweak_revert", { id }),
        tweakPresets: () => ask("tweak_presets"),
        saveTweakBackup: () => ask("tweaks_backup_save"),
        loadTweakBackup: () => ask("tweaks_backup_load"),
        openTweakSettings: (id: string) => ask("tweak_open_settings", { id }),
        verifyTweak: (id: string) => ask("tweak_verify", { id }),
        priorityRules: () => ask("priority_rules"),
        savePriorityRule: (rule: unknown) => ask("priority_rule_save", { rule }),
        deletePriorityRule: (id: string) => ask("priority_rule_delete", { id }),
        runAnalysis: (durationSecs: number, label: string, baseline: boolean) =>
            ask("analysis_run", { durationSecs, label, baseline }),
        analysisRuns: () => ask("analysis_list"),
        compareRuns: (beforeId: string, afterId: string) => ask("analysis_compare", { beforeId, afterId }),
        setBaseline: (id: string) => ask("analysis_set_baseline", { id }),
        deleteRun: (id: string) => ask("analysis_delete", { id }),
        processes: () => ask("processes_list"),
        processDetails: (pid: number) => ask("process_details", { pid }),
        processOpenLocation: (pid: number) => ask("process_open_location", { pid }),
        dnsProviders: () => ask("dns_providers"),
        networkAdapters: () => ask("network_adapters"),
        dnsBenchmark: (adapter?: string | null) => ask("dns_benchmark", { adapter }),
        dnsSet: (adapter: string, provider: string) => ask("dns_set", { adapter, provider }),
        dnsRestore: (adapter: string) => ask("dns_restore", { adapter }),
        dnsFlushCache: () => ask("dns_flush_cache"),
        connectionCheck: () => ask("connection_check"),
        portsStatus: () => ask("ports_status"),
        portsList: () => ask("ports_list"),
        portOpen: (port: number, protocol: string, minutes: number) => ask("port_open", { port, protocol, minutes }),
        portClose: (id: string) => ask("port_close", { id }),
        portListeners: (port: number, protocol: string) => ask("port_listeners", { port, protocol }),
        // `startTime` is the start the page showed: the back end refuses a pid reused since.
        setPriority: (pid: number, priority: string, startTime: number | null = null) =>
            ask("process_set_priority", { pid, priority, startTime }),
        terminate: (pid: number, startTime: number | null = null) =>
            ask("process_terminate", { pid, confirmed: true, startTime }),
        memoryLimits: () => ask("memory_limits"),
        applyMemoryLimit: (pid: number, kind: string, maxMb: number, startTime: number | null = null) =>
            ask("memory_limit_apply", { pid, kind, maxMb, acknowledged: true, startTime }),
        gamingProfiles: () => ask("gaming_profiles"),
        saveGamingProfile: (profile: unknown) => ask("gaming_profile_save", { profile }),
        deleteGamingProfile: (id: string) => ask("gaming_profile_delete", { id }),
        startSession: (profileId: string, launch: boolean) => ask("gaming_session_start", { profileId, launch }),
        stopSession: () => ask("gaming_session_stop"),
        // With the time of the last sample held, only the newer samples come back.
        activeSession: (sinceSample?: number | null) =>
            ask("gaming_session_active", sinceSample == null ? {} : { sinceSample }),
        sessions: () => ask("gaming_sessions"),
        // The shell's updater: an offer's handle names it in the later steps.
        updateCheck: (timeout: number) => ask("plugin:updater|check", { timeout }),
        updateDownload: (handle: number) => ask("plugin:updater|download", { handle }),
        updateInstall: (handle: number) => ask("plugin:updater|install", { handle }),
        restart: () => ask("plugin:process|restart"),
    };
}

export type ApiClient = ReturnType<typeof createApiClient>;

export const api: ApiClient = createApiClient(callCommand);
