import { normalizeError } from "./errors";
import type { Args, EventHandler, HostEnv, IpcClient } from "./transport";
import { createIpc } from "./transport";

export interface AppInfo {
    version: string;
    elevated: boolean;
    windowsBuild: number;
    dataDir: string;
    updateEndpoints: string[];
    updatePubkeyConfigured: boolean;
}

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

type Result<T = unknown> = Promise<T>;

// One method per command. Fixed confirmation keys are sent whatever the caller passes: the screens
// ask the user before they call.
export function createApiClient(call: Call) {
    return {
        appInfo: () => call("app_info") as Result<AppInfo>,
        snapshot: () => call("get_snapshot"),
        history: (minutes: number) => call("get_history", { minutes }),
        hardware: () => call("get_hardware"),
        settings: () => call("get_settings"),
        updateSettings: (settings: unknown) => call("update_settings", { settings }),
        inventory: () => call("pc_inventory"),
        openDisplaySettings: () => call("open_display_settings"),
        keepAwakeStatus: () => call("keep_awake_status"),
        keepAwakeStart: (minutes: number | null, display: boolean) => call("keep_awake_start", { minutes, display }),
        keepAwakeStop: () => call("keep_awake_stop"),
        isMiniMonitorOpen: () => call("mini_monitor_open"),
        miniMonitorSet: (open: boolean) => call("mini_monitor_set", { open }),
        showVeltra: () => call("show_veltra"),
        previewWindowLook: (theme: string, backdrop: string) => call("preview_window_look", { theme, backdrop }),
        activity: (limit?: number | null, category?: string | null) =>
            call("activity_list", { limit: limit ?? null, category: category ?? null }),
        clearActivity: () => call("activity_clear"),
        journal: (activeOnly: boolean) => call("journal_list", { activeOnly }),
        revert: (entryId: string) => call("journal_revert", { entryId }),
        restoreAll: () => call("recovery_restore_all"),
        recoveryReport: () => call("recovery_report"),
        createRestorePoint: (description: string) => call("restore_point_create", { description }),
        dataFolder: () => call("open_data_folder"),
        updaterState: () => call("updater_state"),
        updaterRecordCheck: (latest: string | null, error: string | null) =>
            call("updater_record_check", { latest, error }),
        updaterMarkInstalling: (version: string) => call("updater_mark_installing", { version }),
        updaterInstallFailed: (error: string) => call("updater_install_failed", { error }),
        analyze: () => call("optimizer_analyze"),
        applyOptimizations: (tweakIds: string[], atomic: boolean) => call("optimizer_apply", { tweakIds, atomic }),
        linkOptimizationRuns: (recordId: string, beforeRunId: string, afterRunId: string) =>
            call("optimizer_link_runs", { recordId, beforeRunId, afterRunId }),
        optimizationHistory: () => call("optimizer_history"),
        cleanupScan: () => call("cleanup_scan"),
        cleanupRun: (categoryIds: string[]) => call("cleanup_run", { categoryIds, confirmed: true }),
        // Names the kind ("cleanup", "storage", "analysis") so only that kind stops; null stops every one.
        cancelOperation: (operation: string | null = null) => call("cancel_operation", { operation }),
        recycleBinInfo: () => call("recycle_bin_info"),
        emptyRecycleBin: () => call("recycle_bin_empty", { confirmed: true }),
        storage: () => call("storage_analyze"),
        startupList: () => call("startup_list"),
        startupDisable: (id: string) => call("startup_disable", { id }),
        powerPlans: () => call("power_plans"),
        setPowerPlan: (guid: string) => call("power_plan_set", { guid }),
        tweaks: () => call("tweaks_list"),
        applyTweak: (id: string) => call("tweak_apply", { id }),
        revertTweak: (id: string) => call("tweak_revert", { id }),
        tweakPresets: () => call("tweak_presets"),
        saveTweakBackup: () => call("tweaks_backup_save"),
        loadTweakBackup: () => call("tweaks_backup_load"),
        openTweakSettings: (id: string) => call("tweak_open_settings", { id }),
        verifyTweak: (id: string) => call("tweak_verify", { id }),
        priorityRules: () => call("priority_rules"),
        savePriorityRule: (rule: unknown) => call("priority_rule_save", { rule }),
        deletePriorityRule: (id: string) => call("priority_rule_delete", { id }),
        runAnalysis: (durationSecs: number, label: string, baseline: boolean) =>
            call("analysis_run", { durationSecs, label, baseline }),
        analysisRuns: () => call("analysis_list"),
        compareRuns: (beforeId: string, afterId: string) => call("analysis_compare", { beforeId, afterId }),
        setBaseline: (id: string) => call("analysis_set_baseline", { id }),
        deleteRun: (id: string) => call("analysis_delete", { id }),
        processes: () => call("processes_list"),
        processDetails: (pid: number) => call("process_details", { pid }),
        processOpenLocation: (pid: number) => call("process_open_location", { pid }),
        dnsProviders: () => call("dns_providers"),
        networkAdapters: () => call("network_adapters"),
        dnsBenchmark: (adapter?: string | null) => call("dns_benchmark", { adapter }),
        dnsSet: (adapter: string, provider: string) => call("dns_set", { adapter, provider }),
        dnsRestore: (adapter: string) => call("dns_restore", { adapter }),
        dnsFlushCache: () => call("dns_flush_cache"),
        connectionCheck: () => call("connection_check"),
        portsStatus: () => call("ports_status"),
        portsList: () => call("ports_list"),
        portOpen: (port: number, protocol: string, minutes: number) => call("port_open", { port, protocol, minutes }),
        portClose: (id: string) => call("port_close", { id }),
        portListeners: (port: number, protocol: string) => call("port_listeners", { port, protocol }),
        // `startTime` is the start the page showed: the back end refuses a pid reused since.
        setPriority: (pid: number, priority: string, startTime: number | null = null) =>
            call("process_set_priority", { pid, priority, startTime }),
        terminate: (pid: number, startTime: number | null = null) =>
            call("process_terminate", { pid, confirmed: true, startTime }),
        memoryLimits: () => call("memory_limits"),
        applyMemoryLimit: (pid: number, kind: string, maxMb: number, startTime: number | null = null) =>
            call("memory_limit_apply", { pid, kind, maxMb, acknowledged: true, startTime }),
        gamingProfiles: () => call("gaming_profiles"),
        saveGamingProfile: (profile: unknown) => call("gaming_profile_save", { profile }),
        deleteGamingProfile: (id: string) => call("gaming_profile_delete", { id }),
        startSession: (profileId: string, launch: boolean) => call("gaming_session_start", { profileId, launch }),
        stopSession: () => call("gaming_session_stop"),
        // With the time of the last sample held, only the newer samples come back.
        activeSession: (sinceSample?: number | null) =>
            call("gaming_session_active", sinceSample == null ? {} : { sinceSample }),
        sessions: () => call("gaming_sessions"),
    };
}

export type ApiClient = ReturnType<typeof createApiClient>;

export const api: ApiClient = createApiClient(callCommand);
