import { applyLanguage } from "../i18n";
import {
  agentChoices, agentSourceShown, applyBackupRule, backupRuleProblem, dangerLevel, parseExtensions, pickerOptions,
  pickerShown, readTextSize, splitName, warnLevel, type ProgramEntry,
} from "./model";

beforeEach(() => applyLanguage("en"));

describe("kept-copy name rule", () => {
  const at = new Date(2026, 10, 9, 13, 5, 7);
  const apply = (rule: string, file = "remote.jar") => applyBackupRule(rule, file, at, "user");

  it.each<[string, string]>([
    ["{name}", "remote"],
    ["{name}{ext}_{yyMMdd}", "remote.jar_261109"],
    ["{name}_{yyyy-MM-dd HH.mm.ss}{ext}", "remote_2026-11-09 13.05.07.jar"],
    ["{user}-{name}{ext}.bak", "user-remote.jar.bak"],
    ["\\{name}", "\\remote"],
  ])("%s gives %s", (rule, name) => {
    expect(apply(rule)).toEqual({ ok: true, name });
  });

  it.each<[string, string]>([
    ["   ", "The backup name pattern is empty."],
    ["x".repeat(201), "The backup name pattern is too long."],
    ["{name", "There is no } to match the {."],
    ["{na{me}", "There is no } to match the {."],
    ["name}", "There is no { to match the }."],
    ["{foo}", "Unknown item: {foo}"],
    ["{}", "Unknown item: {}"],
    ["{yyMMddx}", "Unknown item: {yyMMddx}"],
    [" . ", "The name built from the pattern is empty."],
    ["{name}/x", "A backup name can't contain /."],
    ["{name}" + "é".repeat(127), "The name built from the pattern is too long."],
    ["{name}{ext}", "The name built from the pattern is the same as the original name. Add something like a date."],
  ])("%s is refused", (rule, why) => {
    expect(apply(rule)).toEqual({ ok: false, why });
  });

  it("counts code points for the length and checks at a fixed moment before saving", () => {
    expect(apply("😀".repeat(200))).toEqual({ ok: false, why: "The name built from the pattern is too long." });
    expect(apply("😀".repeat(201))).toEqual({ ok: false, why: "The backup name pattern is too long." });
    expect(backupRuleProblem("{name}{ext}_{yyMMdd}")).toBeNull();
    expect(backupRuleProblem("{name}{ext}")).toMatch(/same as the original/);
  });

  it.each<[string, string, string]>([
    ["remote.jar", "remote", ".jar"],
    ["logs.tar.gz", "logs", ".tar.gz"],
    [".tar.gz", ".tar", ".gz"],
    [".bashrc", ".bashrc", ""],
    ["name.", "name.", ""],
    ["README", "README", ""],
  ])("splits %s", (file, name, ext) => {
    expect(splitName(file)).toEqual({ name, ext });
  });
});

describe("extensions typed into the editor table", () => {
  it("splits, strips one dot, lower-cases and merges repeats", () => {
    expect(parseExtensions("TXT, .md;conf  txt", [])).toEqual({ ok: true, extensions: ["txt", "md", "conf"] });
  });

  it.each<[string, readonly string[], RegExp]>([
    ["a+b", [], /up to 16 letters or digits/],
    ["..md", [], /up to 16 letters or digits/],
    ["x".repeat(17), [], /up to 16 letters or digits/],
    [" , ; ", [], /up to 16 letters or digits/],
    ["md, TXT", ["txt", "md"], /already exist: \.md, \.txt\./],
    ["a b", Array.from({ length: 63 }, (_, i) => `e${i}`), /up to 64 extensions/],
  ])("refuses %s", (text, existing, why) => {
    const result = parseExtensions(text, existing);
    expect(result.ok).toBe(false);
    if (!result.ok) expect(result.why).toMatch(why);
  });
});

describe("program picker", () => {
  const programs: ProgramEntry[] = [
    { name: "Vim", path: "/usr/bin/vim", kind: "custom", missing: true },
    { name: "Code", path: "/usr/bin/code", kind: "detected", missing: false },
  ];

  it("lists detected before custom programs, the current value when unlisted, the default and browse", () => {
    expect(pickerOptions(programs, "/opt/ed/bin/ed", true)).toEqual([
      { value: "", label: "Ask every time" },
      { value: "/usr/bin/code", label: "Code" },
      { value: "/usr/bin/vim", label: "Vim (not found)" },
      { value: "/opt/ed/bin/ed", label: "ed (not in list)" },
      { value: "@os", label: "System default" },
      { value: "@browse", label: "Browse for another program…" },
    ]);
    expect(pickerOptions([], "@os", false).map((o) => o.value)).toEqual(["@os", "@browse"]);
  });

  it("shows the first option for a value it does not offer", () => {
    const options = pickerOptions(programs, "", false);
    expect(pickerShown(options, "")).toBe("/usr/bin/code");
    expect(pickerShown(options, "@browse")).toBe("/usr/bin/code");
    expect(pickerShown(options, "@os")).toBe("@os");
  });
});

describe("small readers", () => {
  it.each<[unknown, number]>([[20, 16], [11.2, 12], [14.5, 15], [undefined, 13], ["14", 13]])("text size %j shows %d", (v, shown) => {
    expect(readTextSize(v)).toBe(shown);
  });

  it("keeps the warning level below the critical level and the critical above the warning", () => {
    expect(warnLevel(95, 90)).toBe(89);
    expect(warnLevel(20, 90)).toBe(50);
    expect(dangerLevel(70, 80)).toBe(81);
    expect(dangerLevel(120, 80)).toBe(99);
  });

  it("offers the Windows agents only on Windows and Custom unless the policy forbids it", () => {
    expect(agentChoices(false, true, "auto")).toEqual(["auto", "env", "custom"]);
    expect(agentChoices(true, false, "auto")).toEqual(["auto", "env", "pageant", "openssh-win"]);
    expect(agentChoices(false, false, "custom")).toEqual(["auto", "env", "custom"]);
    expect(agentSourceShown({ path: "/x" })).toBe("custom");
    expect(agentSourceShown("weird")).toBe("auto");
  });
});
