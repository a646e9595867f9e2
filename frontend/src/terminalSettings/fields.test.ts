import { numberOnCommit, numberStep, numberWhileTyping } from "../settings/controls";
import {
  bytesToKb, checkPresetText, familyFor, firstFont, kbToBytes, middleClickOnValue, OVERRIDE_CONTROLS, OVERRIDE_KEYS, terminalDefaults,
  weightValue,
} from "./fields";
import { detectFonts } from "./fontDetect";

describe("number entry", () => {
  it.each<[string, number | null, number | null]>([
    // text, stored while typing (1..300), stored on leaving
    ["20", 20, 20],
    [" 7.5 ", 7.5, 7.5],
    ["", null, null],
    ["abc", null, null],
    ["0", null, 1],
    ["999", null, 300],
    ["-4", null, 1],
    ["1e2", 100, 100],
    ["Infinity", null, null],
  ])("%j", (text, typing, commit) => {
    expect(numberWhileTyping(text, 1, 300)).toBe(typing);
    expect(numberOnCommit(text, 1, 300)).toBe(commit);
  });

  it.each<[number, number, boolean, boolean, [number, number], number]>([
    [10000, 1000, true, false, [1000, 200000], 11000],
    [10000, 1000, false, true, [1000, 200000], 1000],
    [199500, 1000, true, true, [1000, 200000], 200000],
    [1.2, 0.05, true, false, [1, 2], 1.25],
    [1.05, 0.05, false, true, [1, 2], 1],
    [0.1, 0.1, true, false, [0.1, 10], 0.2],
    [-5, 0.5, false, false, [-5, 10], -5],
  ])("step from %d by %d (up %s, shift %s) within %j gives %d", (value, step, up, shift, [min, max], out) => {
    expect(numberStep(value, step, up, shift, min, max)).toBe(out);
  });
});

describe("preset texts", () => {
  it.each<["termType" | "encoding", string, ReturnType<typeof checkPresetText>]>([
    ["termType", "  xterm-kitty ", { kind: "ok", value: "xterm-kitty" }],
    ["termType", "rxvt.unicode+256_x", { kind: "ok", value: "rxvt.unicode+256_x" }],
    ["termType", "-xterm", { kind: "invalid" }],
    ["termType", "x".repeat(64), { kind: "ok", value: "x".repeat(64) }],
    ["termType", "x".repeat(65), { kind: "invalid" }],
    ["termType", "vt 100", { kind: "invalid" }],
    ["termType", "   ", { kind: "empty" }],
    ["encoding", "EUC-KR", { kind: "ok", value: "euc-kr" }],
    ["encoding", " Shift_JIS ", { kind: "ok", value: "shift_jis" }],
    ["encoding", "not-a-charset", { kind: "invalid" }],
    ["encoding", "utf 8", { kind: "invalid" }],
    ["encoding", "", { kind: "empty" }],
  ])("%s %j", (key, text, result) => {
    expect(checkPresetText(key, text)).toEqual(result);
  });

  it("asks the decoder only about labels of the allowed form", () => {
    const asked: string[] = [];
    const knows = (label: string) => (asked.push(label), true);
    expect(checkPresetText("encoding", "a".repeat(41), knows)).toEqual({ kind: "invalid" });
    expect(checkPresetText("encoding", "x-mac:1", knows)).toEqual({ kind: "ok", value: "x-mac:1" });
    expect(asked).toEqual(["x-mac:1"]);
  });
});

describe("row mappings", () => {
  it("shows bytes as rounded KB and stores KB as bytes", () => {
    expect(bytesToKb(5120)).toBe(5);
    expect(bytesToKb(1536)).toBe(2);
    expect(bytesToKb(0)).toBe(0);
    expect(bytesToKb("x")).toBe(0);
    expect(kbToBytes(3)).toBe(3072);
  });

  it("turns middle-click paste on as the selection buffer on linux only", () => {
    expect(middleClickOnValue("linux")).toBe("primary");
    expect(middleClickOnValue("win32")).toBe("clipboard");
    expect(middleClickOnValue("darwin")).toBe("clipboard");
    expect(middleClickOnValue(undefined)).toBe("clipboard");
  });

  it("stores numeric weights as numbers and the names as text", () => {
    expect(weightValue("normal")).toBe("normal");
    expect(weightValue("bold")).toBe("bold");
    expect(weightValue("600")).toBe(600);
  });

  it("builds the font family with the fallback chain and reads its first font back", () => {
    const family = familyFor("JetBrains Mono");
    expect(family).toBe('"JetBrains Mono", "D2Coding", "Noto Sans Mono CJK KR", "Malgun Gothic", monospace');
    expect(firstFont(family)).toBe("JetBrains Mono");
    expect(firstFont("Consolas, monospace")).toBe("Consolas");
    expect(firstFont(null)).toBe("");
  });

  it("keeps the installed candidates: those drawn wider or narrower than the generic family", () => {
    const widths: Record<string, number> = { monospace: 100, "sans-serif": 90, serif: 95 };
    const measure = (family: string) => {
      if (family in widths) return widths[family];
      if (family.startsWith('"Hack"')) return 101;
      if (family.startsWith('"Menlo", serif')) return 80;
      return widths[family.split(", ")[1]];
    };
    expect(detectFonts(measure)).toEqual(["Menlo", "Hack"]);
    expect(detectFonts(null)).toEqual([]);
  });
});

describe("tables", () => {
  it("gives each of the 20 override keys a control", () => {
    expect(OVERRIDE_KEYS).toHaveLength(20);
    expect(Object.keys(OVERRIDE_CONTROLS).sort()).toEqual([...OVERRIDE_KEYS].sort());
  });

  it("changes only the copy keys and middle-click paste on linux", () => {
    const linux = terminalDefaults();
    const win = terminalDefaults("win32");
    expect(Object.keys(linux)).toHaveLength(61);
    const differing = Object.keys(linux).filter((k) => linux[k] !== win[k]);
    expect(differing).toEqual(["copyKeys", "middleClickPaste"]);
    expect([linux.copyKeys, linux.middleClickPaste, win.copyKeys, win.middleClickPaste]).toEqual(["shift", "primary", "smart", "off"]);
    expect(linux.wordSeparators).toBe(" ()[]{}',\"`");
  });
});
