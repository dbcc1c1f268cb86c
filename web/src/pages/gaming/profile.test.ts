import { describe, expect, it } from "vitest";
import { withExePath } from "./profile";

describe("withExePath", () => {
    it.each<[string, string, string, { exePath: string; name: string }]>([
        ["a file in any letter case names an unnamed profile", "", "C:\\Games\\Racer.EXE", { exePath: "C:\\Games\\Racer.EXE", name: "Racer" }],
        ["a name already typed stays", "My racer", "C:\\Games\\Racer.exe", { exePath: "C:\\Games\\Racer.exe", name: "My racer" }],
        ["forward slashes split too", "", "Z:/opt/games/run.exe", { exePath: "Z:/opt/games/run.exe", name: "run" }],
        ["blanks around a typed path are dropped", "", "  C:\\Games\\Fly.exe ", { exePath: "C:\\Games\\Fly.exe", name: "Fly" }],
        ["only a final .exe is cut", "", "C:\\x\\game.exe.bak", { exePath: "C:\\x\\game.exe.bak", name: "game.exe.bak" }],
        ["no path leaves the name empty", "", "   ", { exePath: "", name: "" }],
    ])("%s", (_case, name, path, expected) => {
        expect(withExePath({ exePath: "", name }, path)).toEqual(expected);
    });
});
