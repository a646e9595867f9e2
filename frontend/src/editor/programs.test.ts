import { describe, expect, it } from "vitest";
import { defaultProgram, programOptions, readProgramList, type EditorProgram } from "./programs";

const t = (key: string, args?: Readonly<Record<string, unknown>>) =>
  args ? `${key}(${Object.values(args).join(",")})` : key;

const program = (path: string, kind: "detected" | "custom", missing = false): EditorProgram => ({
  id: `${kind}:${path}`,
  name: path.split("/").at(-1)!,
  path,
  kind,
  missing,
});

const PROGRAMS = [
  program("/opt/custom-ed", "custom"),
  program("/usr/bin/code", "detected"),
  program("/gone/ed", "custom", true),
  program("gedit.desktop", "detected"),
];

describe("programOptions", () => {
  it("lists asking, detected then custom programs, the system default and browse", () => {
    expect(programOptions(PROGRAMS, true, false, "", t)).toEqual([
      { value: "", label: "editor.editorPrograms.askEveryTime", missing: false },
      { value: "/usr/bin/code", label: "code", missing: false },
      { value: "gedit.desktop", label: "gedit.desktop", missing: false },
      { value: "/opt/custom-ed", label: "custom-ed", missing: false },
      { value: "/gone/ed", label: "editor.editorPrograms.notFound(ed)", missing: true },
      { value: "@os", label: "editor.editorPrograms.osProgram", missing: false },
      { value: "@browse", label: "editor.editorPrograms.browse", missing: false },
    ]);
  });

  it("names the text editor for a runnable file", () => {
    expect(programOptions([], false, true, "", t).map((o) => o.label)).toEqual([
      "editor.editorPrograms.osTextEditor",
      "editor.editorPrograms.browse",
    ]);
  });

  it.each<[string, string]>([
    ["/opt/tools/my-ed", "my-ed"],
    ["C:\\Tools\\Ed.exe\\", "Ed.exe"],
    ["//", "//"],
  ])("keeps a value that is not listed (%s) before the system default, as missing", (keep, name) => {
    const options = programOptions([], false, false, keep, t);
    expect(options.map((o) => o.value)).toEqual([keep, "@os", "@browse"]);
    expect(options[0]).toEqual({ value: keep, label: `editor.editorPrograms.notInList(${name})`, missing: true });
  });

  it("adds nothing for a kept value it already offers", () => {
    expect(programOptions(PROGRAMS, false, false, "/usr/bin/code", t)).toHaveLength(6);
    expect(programOptions(PROGRAMS, false, false, "@os", t)).toHaveLength(6);
  });
});

describe("defaultProgram", () => {
  const options = programOptions(PROGRAMS, true, false, "", t);

  it.each<[string, string]>([
    ["/opt/custom-ed", "/opt/custom-ed"],
    ["@os", "@os"],
    // Missing, unknown or empty: the first usable program.
    ["/gone/ed", "/usr/bin/code"],
    ["/elsewhere", "/usr/bin/code"],
    ["", "/usr/bin/code"],
  ])("last %s selects %s", (last, selected) => {
    expect(defaultProgram(options, last)).toBe(selected);
  });

  it("falls back to the system default when no program is usable", () => {
    const only = programOptions([program("/gone/ed", "custom", true)], true, false, "", t);
    expect(defaultProgram(only, "/gone/ed")).toBe("@os");
    expect(defaultProgram(programOptions([], false, false, "", t), "")).toBe("@os");
  });
});

describe("readProgramList", () => {
  it("keeps entries with a path and the last program", () => {
    const read = readProgramList({
      programs: [{ id: "vscode", name: "Code", path: "/usr/bin/code", kind: "detected", missing: false }, { name: "x" }, 7],
      last: "/usr/bin/code",
    });
    expect(read.programs).toEqual([{ id: "vscode", name: "Code", path: "/usr/bin/code", kind: "detected", missing: false }]);
    expect(read.last).toBe("/usr/bin/code");
    expect(readProgramList(null)).toEqual({ programs: [], last: "" });
  });
});
