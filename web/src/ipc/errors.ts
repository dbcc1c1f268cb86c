// The one error shape of a failed call: the back end's error reply, or a shell refusal as code "error".
export interface CommandError {
    code: string;
    message: string;
}

export function normalizeError(value: unknown): CommandError {
    if (typeof value === "object" && value !== null && "message" in value && "code" in value) {
        return value as CommandError;
    }
    if (typeof value === "string") {
        return { code: "error", message: value };
    }
    if (value instanceof Error) {
        return { code: "error", message: value.message };
    }
    return { code: "error", message: "Unknown error" };
}

const ADMIN_SUFFIX = " (administrator permission is required for this change)";

// The suffix goes on every requires-administrator error, also when the message already says so,
// so the shown text names the reason in the same words everywhere.
export function errorText(value: unknown): string {
    const error = normalizeError(value);
    if (error.code === "requires_admin") {
        return error.message + ADMIN_SUFFIX;
    }
    return error.message;
}
