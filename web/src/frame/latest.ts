// Hands out requests of which only the newest one's answer (or failure) is taken: an answer
// that comes after a newer request was made is dropped, whatever order the answers come in.
export function latestAnswers() {
    let latest = 0;
    return <T>(request: Promise<T>, take: (answer: T) => void, failed: () => void) => {
        const id = ++latest;
        request.then(
            (answer) => id === latest && take(answer),
            () => id === latest && failed(),
        );
    };
}
