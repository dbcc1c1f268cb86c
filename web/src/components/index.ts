export * from "./basics";
export * from "./controls";
export * from "./icons";
export * from "./toasts";
export { ConfirmDialog } from "./ConfirmDialog";
