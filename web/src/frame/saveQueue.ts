// Saves a record one change at a time. Each save sends the record the back end last confirmed with
// that change on top, so a refused value never rides along in a later save; the view is the
// confirmed record with the changes still waiting.
export function createSaveQueue<T extends object>(
    save: (record: T) => Promise<T>,
    initial: T,
    onSettled: (view: T, failure: unknown) => void,
) {
    let confirmed = initial;
    const waiting: Array<Partial<T>> = [];
    let chain: Promise<void> = Promise.resolve();
    const view = (): T => waiting.reduce<T>((record, change) => ({ ...record, ...change }), confirmed);
    return {
        view,
        change(change: Partial<T>): T {
            waiting.push(change);
            chain = chain.then(async () => {
                let failure: unknown = null;
                try {
                    confirmed = await save({ ...confirmed, ...change });
                } catch (error) {
                    failure = error ?? new Error("refused");
                }
                waiting.shift();
                onSettled(view(), failure);
            });
            return view();
        },
        settled: () => chain,
    };
}
