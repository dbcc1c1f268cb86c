// The game's path as chosen or typed: taken without surrounding blanks, and an empty profile
// name becomes the file name without its ".exe".
export function withExePath<P extends { exePath: string; name: string }>(profile: P, path: string): P {
    const exePath = path.trim();
    const file = exePath.split(/[\\/]/).pop() ?? "";
    return { ...profile, exePath, name: profile.name === "" ? file.replace(/\.exe$/i, "") : profile.name };
}
