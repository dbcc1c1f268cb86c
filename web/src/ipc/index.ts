export type * from "./replies";
export { api, callCommand, createApiClient, invoke, ipc, listen } from "./api";
export type { ApiClient, AppInfo } from "./api";
export { errorText, normalizeError } from "./errors";
export type { CommandError } from "./errors";
export { createIpc, currentWindowLabel } from "./transport";
export type { HostEnv, IpcClient } from "./transport";
