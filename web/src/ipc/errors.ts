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

export function errorText(value: unknown): string {
    const error = normalizeError(value);
    if (error.code === "requires_admin") {
        return `${error.message} (administrator permission is required for this change)`;
    }
    return error.message;
}
