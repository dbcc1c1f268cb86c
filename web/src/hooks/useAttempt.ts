import { useCallback } from "react";
import { useToast } from "../components/toasts";
import { errorText } from "../ipc";

// Runs one action; its failure becomes an error toast with `title`. Answers whether it worked.
export function useAttempt() {
    const toast = useToast();
    return useCallback(
        async (title: string, work: () => Promise<unknown>): Promise<boolean> => {
            try {
                await work();
                return true;
            } catch (failure) {
                toast("error", title, errorText(failure));
                return false;
            }
        },
        [toast],
    );
}
