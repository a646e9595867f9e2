import { translateIn } from "../i18n";
import { BUILTIN_THEMES } from "../theme/builtin";
import { creditLines, PALETTE_CREDITS } from "./credits";
import { appName, buildText, dataFolder, infoRows, reasonKey } from "./info";

describe("about facts", () => {
  it.each([
    [undefined, null],
    [null, null],
    ["abc", null],
    [{}, null],
    [{ commit: "", time: "", channel: "" }, null],
    [{ commit: "0123456789", time: "2026-01-02T03:04:05Z", channel: "stable" }, "0123456789 · 2026-01-02T03:04:05Z · stable"],
    [{ commit: "", time: "2026-01-02T03:04:05Z", channel: "stable" }, "2026-01-02T03:04:05Z · stable"],
    [{ commit: "0123456789", channel: 7 }, "0123456789"],
  ])("build %j reads %j", (build, text) => {
    expect(buildText(build)).toBe(text);
  });

  it("lists shell, webview, build and system rows, the build only when present", () => {
    const info = { electron: "GTK 3.24.38", chrome: "WebKitGTK 2.50.1", platform: "Debian GNU/Linux 12", arch: "x64" };
    expect(infoRows({ ...info, build: { commit: "abc", time: "t", channel: "beta" } }).map((r) => [r.id, r.value])).toEqual([
      ["appShell", "GTK 3.24.38"],
      ["webview", "WebKitGTK 2.50.1"],
      ["build", "abc · t · beta"],
      ["os", "Debian GNU/Linux 12 (x64)"],
    ]);
    expect(infoRows(info).map((r) => r.id)).toEqual(["appShell", "webview", "os"]);
  });

  it.each([
    ["besideExe", "shell.about.reasonBesideExe"],
    ["env", "shell.about.reasonEnv"],
    ["unwritable", "shell.about.reasonUnwritable"],
    ["protectedDir", "shell.about.reasonProtectedDir"],
    ["otherOwner", "shell.about.reasonOtherOwner"],
    ["occupied", "shell.about.reasonOccupied"],
    ["userChoice", "shell.about.reasonUserChoice"],
    ["default", "shell.about.reasonDefault"],
    ["legacyFolder", "shell.about.reasonDefault"],
    ["toString", "shell.about.reasonDefault"],
    [null, "shell.about.reasonDefault"],
  ])("data-folder reason %j explains itself with %s", (reason, key) => {
    expect(reasonKey(reason)).toBe(key);
    for (const lang of ["en", "ko"]) expect(translateIn(lang, key)).toMatch(/^(Reason|선택 이유): /);
  });

  it("shows the data folder only when the program remembered one", () => {
    expect(dataFolder({})).toBeNull();
    expect(dataFolder({ dataDir: null, dataDirReason: "env" })).toBeNull();
    expect(dataFolder({ dataDir: "/home/u/.local/share/Varnhelm", dataDirReason: "env", dataReadableByOthers: "true" })).toEqual({
      dir: "/home/u/.local/share/Varnhelm", reasonKey: "shell.about.reasonEnv", readableByOthers: false,
    });
    expect(dataFolder({ dataDir: "/d", dataReadableByOthers: true })?.readableByOthers).toBe(true);
  });

  it("names the program from its answer, else by the product name", () => {
    expect(appName(null)).toBe("Varnhelm");
    expect(appName({ name: "" })).toBe("Varnhelm");
    expect(appName({ name: "Varnhelm Preview" })).toBe("Varnhelm Preview");
  });
});

describe("palette credits", () => {
  it("credits every built-in theme that is not a house theme exactly once", () => {
    const credited = PALETTE_CREDITS.flatMap((c) => c.themeIds);
    const borrowed = BUILTIN_THEMES.map((t) => t.id).filter((id) => !id.startsWith("varnhelm-"));
    expect([...credited].sort()).toEqual([...borrowed].sort());
    expect(new Set(credited).size).toBe(credited.length);
  });

  it("writes one line per palette with the themes' names", () => {
    const lines = creditLines();
    expect(lines).toHaveLength(PALETTE_CREDITS.length);
    expect(lines).toContain("Everforest Dark, Everforest Light: Everforest, sainnhe, MIT");
    expect(creditLines([{ themeIds: ["a", "b"], palette: "P", author: "A", licence: "L" }], [
      { id: "a", name: "Alpha", appearance: "dark", ui: {}, terminal: {} },
      { id: "b", name: "Beta", appearance: "light", ui: {}, terminal: {} },
    ])).toEqual(["Alpha, Beta: P, A, L"]);
  });
});
