// The replies of the back end's commands, field for field as it writes them. Times are ISO texts;
// a field the back end may leave empty is `| null`. Enumerations the page only shows stay `string`.

export type PriorityClass = "idle" | "belowNormal" | "normal" | "aboveNormal" | "high" | "realtime";

export interface AppInfo {
    version: string;
    elevated: boolean;
    windowsBuild: number;
    dataDir: string;
    updateEndpoints: string[];
    updatePubkeyConfigured: boolean;
}

// --- monitor (the "metrics" event carries a Snapshot too) ---

type Num = number | null;

// Read defensively: the page keeps working with a partial record.
export interface Snapshot {
    timestamp: number;
    cpu?: { usagePercent?: Num; perCore?: number[]; currentMhz?: Num; temperatureC?: Num } | null;
    memory?: {
        total?: Num;
        used?: Num;
        available?: Num;
        usagePercent?: Num;
        commitUsed?: Num;
        commitLimit?: Num;
        swapUsed?: Num;
        swapTotal?: Num;
    } | null;
    gpus?: Array<{ name?: string; usagePercent?: Num; temperatureC?: Num; vramUsed?: Num; vramTotal?: Num }> | null;
    disks?: Array<{ mount?: string; total?: Num; available?: Num }> | null;
    diskIo?: { readBps?: Num; writeBps?: Num; busyPercent?: Num } | null;
    network?: { rxBps?: Num; txBps?: Num } | null;
    pageReadsPerSec?: Num;
    uptimeSecs?: Num;
    processCount?: Num;
    topCpu?: ProcessUse[] | null;
    topMemory?: ProcessUse[] | null;
}

export interface ProcessUse {
    pid: number;
    name: string;
    cpuPercent: number;
    memoryBytes: number;
}

export interface HistorySample {
    t: number;
    cpu: Num;
    cpuMaxCore: Num;
    mem: Num;
    commit: Num;
    gpu: Num;
    diskBusy: Num;
    diskRead: Num;
    diskWrite: Num;
    netRx: Num;
    netTx: Num;
    pageReads: Num;
    cpuTemp: Num;
    gpuTemp: Num;
}

// --- settings ---

export type Theme = "dark" | "light" | "system";
export type Backdrop = "acrylic" | "mica" | "solid";
export type Accent = "violet" | "blue" | "teal" | "green" | "orange" | "pink" | "graphite";
export type Glass = "clear" | "regular" | "frosted";
export type Motion = "full" | "reduced";

export interface Settings {
    theme: Theme;
    backdrop: Backdrop;
    accent: Accent;
    glass: Glass;
    motion: Motion;
    setupCompleted: boolean;
    refreshIntervalMs: number;
    minimizeToTray: boolean;
    startMinimized: boolean;
    autoCheckUpdates: boolean;
    memoryAlertEnabled: boolean;
    memoryAlertThreshold: number;
    memoryAlertCooldownSecs: number;
    createRestorePointBeforeOptimization: boolean;
    historyRetentionDays: number;
    gamingAutoDetect: boolean;
}

// --- history, journal, recovery, updater ---

export interface ActivityEntry {
    id: string;
    timestamp: string;
    category: string;
    title: string;
    detail: string;
    outcome: string;
    journalIds: string[];
}

// `change` is the stored record of what was changed; the page shows only the entry's own texts.
export interface JournalEntry {
    id: string;
    createdAt: string;
    updatedAt: string;
    groupId: string | null;
    temporary: boolean;
    description: string;
    change: { kind: string } & Record<string, unknown>;
    status: string;
    message: string | null;
}

export interface RevertOutcome {
    entryId: string;
    description: string;
    status: string;
    message: string;
}

export interface RestoreAllResult {
    reverted: RevertOutcome[];
    failed: RevertOutcome[];
}

export interface RecoveryReport {
    ranAt: string;
    interruptedChangesRolledBack: string[];
    temporaryChangesRestored: string[];
    expired: string[];
    warnings: string[];
    gamingSessionRecovered: string | null;
}

export interface UpdaterState {
    lastCheck: string | null;
    lastError: string | null;
    latestSeen: string | null;
    pendingInstallVersion: string | null;
    pendingFromVersion: string | null;
    lastResult: string | null;
}

// --- device ---

export interface KeepAwakeStatus {
    on: boolean;
    since: string | null;
    until: string | null;
    display: boolean;
}

export interface HardwareSummary {
    hostname: string | null;
    cpuBrand: string;
    cpuVendor: string;
    physicalCores: number | null;
    logicalCores: number;
    baseMhz: number | null;
    totalMemory: number;
    gpus: Array<{ name: string; vramBytes: number | null }>;
    motherboard: string | null;
    hasBattery: boolean;
    os: {
        productName: string;
        displayVersion: string | null;
        build: string | null;
        edition: string | null;
        architecture: string;
        kernelVersion: string | null;
    };
    bootTime: number | null;
}

export interface MemorySlot {
    slot: string;
    size: number;
    kind: string | null;
    manufacturer: string | null;
    partNumber: string | null;
    ratedMts: number | null;
    currentMts: number | null;
}

export interface DisplayInfo {
    name: string;
    width: number;
    height: number;
    hz: number;
    maxHz: number;
    primary: boolean;
    hdrSupported: boolean | null;
    hdrOn: boolean | null;
}

export interface DriveHealth {
    warning: boolean;
    percentUsed: number;
    sparePercent: number;
    temperatureC: number | null;
    bytesWritten: number;
    powerOnHours: number;
}

export interface DriveInfo {
    index: number;
    model: string;
    size: number;
    kind: string;
    letters: string[];
    health: DriveHealth | null;
}

export interface InventoryFinding {
    id: string;
    level: string;
    title: string;
    detail: string;
    displaySettings: boolean;
}

export interface PcInventory {
    displays: DisplayInfo[];
    memory: MemorySlot[];
    memorySlots: number;
    firmware: { vendor: string | null; version: string | null; date: string | null };
    drives: DriveInfo[];
    findings: InventoryFinding[];
}

// --- optimizer and maintenance ---

export interface Recommendation {
    id: string;
    kind: string;
    title: string;
    explanation: string;
    benefit: string;
    drawbacks: string;
    evidence: string;
    risk: string;
    reversible: boolean;
    oneClick: boolean;
    tweakId: string | null;
}

export interface OptimizerAnalysis {
    analyzedAt: string;
    tempEligibleBytes: number;
    recycleBinBytes: number | null;
    recycleBinItems: number | null;
    startupEnabled: number;
    activePowerPlan: string | null;
    onBattery: boolean;
    memoryUsagePercent: number | null;
    systemDriveFreePercent: number | null;
    tweaksApplied: number;
    tweaksTotal: number;
    recommendations: Recommendation[];
}

// An item already in its target state is "ok" but changed nothing (it has no journal entry).
export interface OptimizationItem {
    tweakId: string;
    name: string;
    ok: boolean;
    journalId: string | null;
    error: string | null;
}

export interface OptimizationRecord {
    id: string;
    createdAt: string;
    items: OptimizationItem[];
    rolledBack: boolean;
    beforeRunId: string | null;
    afterRunId: string | null;
}

export interface CleanupCategoryScan {
    id: string;
    name: string;
    description: string;
    drawbacks: string;
    locations: string[];
    stats: { files: number; bytes: number; eligibleFiles: number; eligibleBytes: number; inaccessible: number };
}

// `error` is present only on the category where a run stopped after it had deleted something.
export interface CleanupRunResult {
    id: string;
    name: string;
    stats: { deletedFiles: number; freedBytes: number; removedDirs: number; skippedInUseOrDenied: number; skippedRecent: number };
    error?: string;
}

export interface RecycleBinInfo {
    items: number;
    bytes: number;
}

export interface DriveUsage {
    mount: string;
    name: string;
    fileSystem: string;
    kind: string;
    total: number;
    available: number;
    usedPercent: number;
    removable: boolean;
}

export interface FolderUsage {
    name: string;
    path: string;
    bytes: number;
    files: number;
    partial: boolean;
    partialReason: string | null;
    inaccessible: number;
    cloudOnlyFiles: number;
}

export interface StorageReport {
    drives: DriveUsage[];
    folders: FolderUsage[];
    largestFiles: Array<{ bytes: number; path: string }>;
    durationMs: number;
}

export interface StartupItem {
    id: string;
    name: string;
    command: string;
    location: string;
    locationLabel: string;
    enabled: boolean;
    disabledInTaskManager: boolean;
    requiresAdmin: boolean;
    manageable: boolean;
    journalId: string | null;
    targetExists: boolean | null;
}

export interface PowerPlan {
    guid: string;
    name: string;
    active: boolean;
    highPerformance: boolean;
}

// --- tweaks ---

export interface TweakDetail {
    label: string;
    current: string;
    desired: string;
    matches: boolean;
}

export type TweakState = "applied" | "notApplied" | "partial" | "unsupported" | "error";

export interface TweakInfo {
    id: string;
    name: string;
    description: string;
    benefit: string;
    drawbacks: string;
    category: string;
    risk: string;
    supportedWindows: string;
    requiresAdmin: boolean;
    requiresSignout: boolean;
    recommended: boolean;
    oneClick: boolean;
    settingsLocation: string;
    hasSettingsPage: boolean;
    state: TweakState;
    details: TweakDetail[];
    appliedEntryId: string | null;
    message: string | null;
}

export interface TweakPreset {
    id: string;
    name: string;
    description: string;
    icon: string;
    tweaks: string[];
}

export interface BackupLoadResult {
    file: string;
    tweaks: string[];
    unknown: number;
}

export interface PriorityRule {
    id: string;
    exeName: string;
    priority: PriorityClass;
    enabled: boolean;
}

// --- performance analysis ---

export interface Finding {
    id: string;
    resource: string;
    severity: string;
    title: string;
    evidence: string[];
    recommendation: string;
    expectedEffect: string;
    page: string | null;
}

export interface Consumer {
    name: string;
    avgCpu: number;
    avgMemory: number;
    avgDiskBps: number;
}

export interface AnalysisRun {
    id: string;
    label: string;
    createdAt: string;
    durationSecs: number;
    isBaseline: boolean;
    metrics: {
        samples: number;
        cpuAvg: number;
        cpuP95: number;
        cpuMaxCoreAvg: number;
        memAvg: number;
        commitAvg: Num;
        gpuAvg: Num;
        gpuMax: Num;
        diskBusyAvg: Num;
        diskReadAvg: number;
        diskWriteAvg: number;
        pageReadsAvg: Num;
        cpuTempMax: Num;
        gpuTempMax: Num;
    };
    context: {
        powerPlan: string | null;
        startupEnabled: Num;
        systemDriveFreePct: Num;
        systemDriveFreeBytes: Num;
        totalMemory: number;
        availableMemory: number;
        processCount: number;
    };
    findings: Finding[];
    topCpu: Consumer[];
    topMemory: Consumer[];
    topDisk: Consumer[];
}

export interface ComparisonRow {
    metric: string;
    unit: string;
    before: number | null;
    after: number | null;
    delta: number | null;
    improved: boolean | null;
}

export interface RunComparison {
    before: AnalysisRun;
    after: AnalysisRun;
    rows: ComparisonRow[];
    note: string;
}

// --- processes ---

export interface ProcessInfo {
    pid: number;
    parentPid: number | null;
    name: string;
    exePath: string | null;
    cpuPercent: number;
    memoryBytes: number;
    virtualBytes: number;
    diskReadBps: number;
    diskWriteBps: number;
    startTime: number;
    runTimeSecs: number | null;
    status: string;
    ownedByCurrentUser: boolean;
}

export interface ProcessDetails {
    identity: {
        pid: number;
        startTime: number;
        exeName: string;
        exePath: string | null;
        ownedByCurrentUser: boolean;
        isCritical: boolean;
        sessionId: number | null;
    } | null;
    priority: PriorityClass | null;
    memory: {
        workingSet: number;
        peakWorkingSet: number;
        privateBytes: number;
        pageFaultCount: number;
        wsMin: number;
        wsMax: number;
        wsHardMaxEnabled: boolean;
    } | null;
    protectedReason: string | null;
}

export interface MemoryLimit {
    entryId: string;
    kind: string;
    pid: number;
    exeName: string;
    maxBytes: number;
    createdAt: string;
}

// --- gaming ---

export interface BackgroundApp {
    exeName: string;
    priority: "belowNormal" | "idle";
}

export interface GamingProfile {
    id: string;
    name: string;
    exePath: string;
    exeName: string;
    powerPlan: string | null;
    gamePriority: PriorityClass | null;
    backgroundApps: BackgroundApp[];
    enableGameMode: boolean;
    disableAccessibilityShortcuts: boolean;
    gpuHighPerformance: boolean;
    autoActivate: boolean;
    createdAt: string | null;
    updatedAt: string | null;
}

export interface SessionSample {
    t: number;
    cpu: number;
    gpu: number | null;
    mem: number;
    gameCpu: number | null;
    gameMem: number | null;
    cpuTemp: number | null;
    gpuTemp: number | null;
}

export interface SessionStats {
    avgCpu: number | null;
    maxCpu: number | null;
    avgGpu: number | null;
    maxGpu: number | null;
    avgMem: number | null;
    maxMem: number | null;
    avgGameCpu: number | null;
    maxGameMem: number | null;
    maxCpuTemp: number | null;
    maxGpuTemp: number | null;
}

export interface SessionSummary {
    id: string;
    profileName: string;
    exeName: string;
    startedAt: string;
    endedAt: string;
    durationSecs: number;
    endReason: string;
    stats: SessionStats;
    samples: SessionSample[];
    applied: string[];
    restoreMessages: string[];
    restoredOk: boolean;
}

export interface ActiveSession {
    id: string;
    groupId: string;
    profileId: string;
    profileName: string;
    exeName: string;
    startedAt: string;
    launchedByVeltra: boolean;
    gamePid: number | null;
    gameStartTime: number | null;
    gameDetectedAt: string | null;
    missingTicks: number;
    applied: string[];
    warnings: string[];
    samples: SessionSample[];
}

// --- network and router ports ---

export interface DnsProvider {
    id: string;
    name: string;
    ipv4: string[];
    ipv6: string[];
    summary: string;
    blocksMalware: boolean;
    blocksAds: boolean;
    dnssec: boolean;
}

export interface DnsProviderList {
    providers: DnsProvider[];
    mostSecure: string;
}

export interface NetworkAdapter {
    id: string;
    name: string;
    description: string;
    connected: boolean;
    hasGateway: boolean;
    gateway: string | null;
    dnsServers: string[];
    staticIpv4: string[];
    staticIpv6: string[];
    provider: string | null;
    hasBackup: boolean;
}

export interface DnsBenchmarkResult {
    provider: string;
    server: string;
    medianMs: number | null;
    answered: number;
    sent: number;
}

export interface PingStats {
    target: string;
    sent: number;
    received: number;
    lossPercent: number;
    averageMs: number | null;
    minMs: number | null;
    maxMs: number | null;
    jitterMs: number | null;
}

export interface ConnectionCheck {
    router: PingStats | null;
    internet: PingStats;
}

export interface RouterStatus {
    routerFound: boolean;
    router: string | null;
    method: string | null;
    localIp: string | null;
    externalIp: string | null;
    externalPublic: boolean;
    error: string | null;
}

export interface OpenPort {
    id: string;
    port: number;
    externalPort: number;
    method: string;
    protocol: "tcp" | "udp" | "both";
    localIp: string;
    externalIp: string | null;
    router: string;
    openedAt: string;
    expiresAt: string;
    routerLease: boolean;
}

export interface PortListener {
    pid: number;
    name: string;
}

// --- the reply of each command ---

export interface CommandReplies {
    app_info: AppInfo;
    get_snapshot: Snapshot | null;
    get_history: HistorySample[];
    get_hardware: HardwareSummary;
    get_settings: Settings;
    update_settings: Settings;
    preview_window_look: null;
    activity_list: ActivityEntry[];
    activity_clear: null;
    journal_list: JournalEntry[];
    journal_revert: RevertOutcome;
    recovery_restore_all: RestoreAllResult;
    recovery_report: RecoveryReport;
    // The helper's message.
    restore_point_create: string;
    updater_state: UpdaterState;
    updater_record_check: null;
    updater_mark_installing: null;
    updater_install_failed: null;
    // The folder opened.
    open_data_folder: string;
    optimizer_analyze: OptimizerAnalysis;
    optimizer_apply: OptimizationRecord;
    optimizer_link_runs: null;
    optimizer_history: OptimizationRecord[];
    cleanup_scan: CleanupCategoryScan[];
    cleanup_run: CleanupRunResult[];
    cancel_operation: null;
    recycle_bin_info: RecycleBinInfo;
    recycle_bin_empty: RecycleBinInfo;
    storage_analyze: StorageReport;
    startup_list: StartupItem[];
    // The journal entry that undoes it.
    startup_disable: string;
    power_plans: PowerPlan[];
    power_plan_set: string;
    tweaks_list: TweakInfo[];
    tweak_apply: TweakInfo;
    tweak_revert: RevertOutcome;
    tweak_verify: TweakInfo;
    tweak_presets: TweakPreset[];
    tweak_open_settings: null;
    priority_rules: PriorityRule[];
    priority_rule_save: PriorityRule;
    // How many changes of the rule were undone.
    priority_rule_delete: number;
    analysis_run: AnalysisRun;
    analysis_list: AnalysisRun[];
    analysis_compare: RunComparison;
    analysis_set_baseline: null;
    analysis_delete: null;
    pc_inventory: PcInventory;
    open_display_settings: null;
    keep_awake_status: KeepAwakeStatus;
    keep_awake_start: KeepAwakeStatus;
    keep_awake_stop: KeepAwakeStatus;
    mini_monitor_open: boolean;
    mini_monitor_set: boolean;
    show_veltra: null;
    // How many tweaks were saved; null when the dialog was cancelled.
    tweaks_backup_save: number | null;
    // Null when the dialog was cancelled.
    tweaks_backup_load: BackupLoadResult | null;
    processes_list: ProcessInfo[];
    process_details: ProcessDetails;
    process_open_location: null;
    // The journal entry that undoes it.
    process_set_priority: string;
    // The name of the ended program.
    process_terminate: string;
    memory_limits: MemoryLimit[];
    // The journal entry that undoes it.
    memory_limit_apply: string;
    gaming_profiles: GamingProfile[];
    gaming_profile_save: GamingProfile;
    gaming_profile_delete: null;
    gaming_session_start: ActiveSession;
    gaming_session_stop: SessionSummary;
    gaming_session_active: ActiveSession | null;
    gaming_sessions: SessionSummary[];
    dns_providers: DnsProviderList;
    network_adapters: NetworkAdapter[];
    dns_benchmark: DnsBenchmarkResult[];
    dns_set: NetworkAdapter;
    dns_restore: NetworkAdapter;
    dns_flush_cache: null;
    connection_check: ConnectionCheck;
    ports_status: RouterStatus;
    ports_list: OpenPort[];
    port_open: OpenPort;
    port_close: null;
    port_listeners: PortListener[];
}

// The shell's own operations that the page calls like commands.
export interface UpdateOfferReply {
    version: string;
    currentVersion: string;
    date: string | null;
    body: string | null;
    handle: number;
}

export interface ShellReplies {
    // Null when this version is the newest.
    "plugin:updater|check": UpdateOfferReply | null;
    "plugin:updater|download": null;
    "plugin:updater|install": null;
    "plugin:process|restart": null;
}

export type Replies = CommandReplies & ShellReplies;
export type CommandName = keyof Replies;
