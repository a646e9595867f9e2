import { continuesRow, joinedSelection } from "./copy";
import { keyAction, menuShortcuts, type KeyContext, type KeyPress, type KeySettings } from "./keys";
import { clampReconnect, outputRunning, reconnectDecision } from "./reconnect";
import { RendererPolicy, WEBGL_STABLE_MS } from "./renderer";
import type { IBuffer } from "@xterm/xterm";
import { scrollbackFileName, scrollbackText } from "./saveName";
import { FastScroll } from "./scroll";
import { stepZoom, WheelZoom, zoomedFontSize } from "./zoom";

describe("renderer fallback", () => {
  it("ends on plain rendering after the third loss in a minute", () => {
    let now = 0;
    const p = new RendererPolicy("auto", () => now);
    const reports = [1, 2, 3].map(() => {
      p.started();
      now += 1000;
      return p.lost();
    });
    expect(reports).toEqual(["retrying", "retrying", "simple"]);
    expect(p.wantsWebgl()).toBe(false);
  });

  it("forgets losses after a minute of working WebGL, and never starts WebGL for dom", () => {
    let now = 0;
    const p = new RendererPolicy("auto", () => now);
    p.started();
    p.lost();
    p.started();
    p.lost();
    p.started();
    now += WEBGL_STABLE_MS;
    expect(p.lost()).toBe("retrying");
    expect(new RendererPolicy("dom").wantsWebgl()).toBe(false);
    const noGl = new RendererPolicy("auto");
    expect(noGl.unavailable()).toBe("simple");
    expect(noGl.wantsWebgl()).toBe(false);
  });
});

describe("auto-reconnect", () => {
  it.each([
    ["network", 0, 0, { kind: "none" }],
    ["auth", 0, 5, { kind: "stop", key: "terminal.reconnect.stopAuth" }],
    ["hostkey", 0, 5, { kind: "stop", key: "terminal.reconnect.stopHostKey" }],
    ["cancelled", 0, 5, { kind: "stop", key: "terminal.reconnect.stopOther" }],
    ["exit", 0, 5, { kind: "none" }],
    ["keepalive", 2, 5, { kind: "wait", seconds: 5, attempt: 3, max: 3 }],
    ["network", 3, 5, { kind: "stop", key: "terminal.reconnect.stopRetries", args: { max: 3 } }],
  ] as const)("reason %s after %i attempts with %is gives %j", (reason, attempts, sec, decision) => {
    expect(reconnectDecision(reason, attempts, sec, 3)).toEqual(decision);
  });

  it("clamps the settings to their ranges", () => {
    expect(clampReconnect(900, 0)).toEqual({ sec: 300, max: 1 });
    expect(clampReconnect("x", undefined)).toEqual({ sec: 0, max: 3 });
  });

  it("does not count echoes and resize redraws as running output", () => {
    expect(outputRunning(10_000, 9_000, null, null)).toBe(true);
    expect(outputRunning(10_000, 8_000, null, null)).toBe(false);
    expect(outputRunning(10_000, 9_400, 9_000, null)).toBe(false);
    expect(outputRunning(10_000, 9_800, null, 9_000)).toBe(false);
  });
});

describe("keys", () => {
  const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key, code: key.length === 1 ? `Key${key.toUpperCase()}` : key, ctrlKey: false, shiftKey: false, altKey: false,
    metaKey: false, repeat: false, isComposing: false, ...mods,
  });
  const s: KeySettings = { copyKeys: "smart", ctrlW: "shell", backspaceKey: "del", deleteKey: "vt", disconnectKeys: true };
  const cx: KeyContext = { mac: false, connecting: false, hasSelection: false, disconnectedFor: null };

  it("copies with Ctrl+C only in smart mode with a selection", () => {
    expect(keyAction(press("c", { ctrlKey: true }), { ...s, copyKeys: "shift" }, { ...cx, hasSelection: true })).toBeNull();
    expect(keyAction(press("c", { ctrlKey: true }), s, { ...cx, hasSelection: true })).toBe("copy");
    expect(keyAction(press("c", { ctrlKey: true }), s, cx)).toBeNull();
    expect(keyAction(press("C", { ctrlKey: true, shiftKey: true }), { ...s, copyKeys: "shift" }, cx)).toBe("copy");
    expect(keyAction(press("v", { ctrlKey: true }), s, cx)).toBe("paste");
  });

  it("reconnects on Enter only from 1000 ms after a disconnect", () => {
    expect(keyAction(press("Enter"), s, { ...cx, disconnectedFor: 900 })).toBeNull();
    expect(keyAction(press("Enter"), s, { ...cx, disconnectedFor: 1000 })).toBe("reconnect");
    expect(keyAction(press("Enter", { repeat: true }), s, { ...cx, disconnectedFor: 5000 })).toBeNull();
    expect(keyAction(press("Escape"), s, { ...cx, disconnectedFor: 5000 })).toBe("closeTab");
    expect(keyAction(press("Enter"), { ...s, disconnectKeys: false }, { ...cx, disconnectedFor: 5000 })).toBeNull();
    expect(keyAction(press("Escape"), s, { ...cx, connecting: true })).toBe("cancelConnect");
  });

  // The menu names the keys the terminal takes: each written chord, pressed, does its entry's action.
  it.each([
    ["smart", false], ["shift", false], ["shift", true],
  ] as const)("names in the menu the keys that copy, paste and find with %s copy keys (mac %s)", (copyKeys, mac) => {
    const keys = menuShortcuts(copyKeys, mac);
    const pressOf = (chord: string) => {
      const parts = chord.split("+");
      const has = (m: string) => parts.includes(m);
      return press(parts.at(-1)!.toLowerCase(), { ctrlKey: has("Ctrl"), shiftKey: has("Shift"), metaKey: has("Cmd") });
    };
    const at = { ...cx, mac, hasSelection: true };
    expect([keys.copy, keys.paste, keys.find].map((k) => keyAction(pressOf(k), { ...s, copyKeys }, at))).toEqual(["copy", "paste", "find"]);
    expect(keys).toEqual(copyKeys === "shift" && !mac
      ? { copy: "Ctrl+Shift+C", paste: "Ctrl+Shift+V", find: "Ctrl+Shift+F" }
      : mac ? { copy: "Cmd+C", paste: "Cmd+V", find: "Cmd+F" } : { copy: "Ctrl+C", paste: "Ctrl+V", find: "Ctrl+Shift+F" });
  });

  it.each<[string | undefined, KeyPress, "find" | null]>([
    [undefined, press("F", { ctrlKey: true, shiftKey: true }), "find"],
    ["Ctrl+Alt+F", press("f", { ctrlKey: true, altKey: true }), "find"],
    ["Ctrl+Alt+F", press("F", { ctrlKey: true, shiftKey: true }), null],
    ["", press("F", { ctrlKey: true, shiftKey: true }), null],
    ["Ctrl+Shift+G", press("G", { ctrlKey: true, shiftKey: true }), "find"],
  ])("opens find with the configured chord %j", (findKey, key, action) => {
    expect(keyAction(key, { ...s, ...(findKey !== undefined ? { findKey } : {}) }, cx)).toBe(action);
    // The menu names the chord that opens find, or none when it is unbound.
    if (findKey !== undefined) expect(menuShortcuts("shift", false, findKey).find).toBe(findKey);
  });

  it("maps Backspace and Delete as set", () => {
    expect(keyAction(press("Backspace"), { ...s, backspaceKey: "ctrlH" }, cx)).toEqual({ send: "\x08" });
    expect(keyAction(press("Delete"), { ...s, deleteKey: "del" }, cx)).toEqual({ send: "\x7f" });
    expect(keyAction(press("Backspace"), s, cx)).toBeNull();
  });
});

describe("zoom", () => {
  it("steps through the levels and bounds the font size", () => {
    expect([stepZoom(100, "in"), stepZoom(100, "out"), stepZoom(300, "in"), stepZoom(50, "out"), stepZoom(175, "reset")]).toEqual([110, 90, 300, 50, 100]);
    expect(zoomedFontSize(13, 110)).toBe(14.5);
    expect(zoomedFontSize(40, 300)).toBe(96);
  });

  it("zooms once per 50 accumulated wheel units and restarts when the direction turns", () => {
    const w = new WheelZoom();
    const steps = [-20, -20, 30, 20, -49, -1].map((d) => w.feed(d, 0));
    expect(steps).toEqual([null, null, null, "out", null, "in"]);
    expect(w.feed(-2, 1)).toBe("in");
  });
});

describe("scrollback file name", () => {
  it("turns unsafe runs into single underscores and adds the local time", () => {
    const at = new Date(2026, 0, 5, 7, 8, 9);
    expect(scrollbackFileName("web: prod/ db", at)).toBe("web_prod_db_20260105_070809.txt");
    expect(scrollbackFileName("::", at)).toBe("terminal_20260105_070809.txt");
    expect(scrollbackFileName(undefined, at)).toBe("terminal_20260105_070809.txt");
    expect(scrollbackFileName("x".repeat(80), at).startsWith(`${"x".repeat(60)}_`)).toBe(true);
  });
});

describe("scrollback text", () => {
  const buffer = (rows: readonly [string, boolean][]) => ({
    length: rows.length,
    getLine: (y: number) => {
      const row = rows[y];
      return row ? { translateToString: () => row[0], isWrapped: row[1] } : undefined;
    },
  }) as unknown as IBuffer;

  it("leaves out the splash rows, joins wrapped rows and drops trailing empty lines", () => {
    const rows: [string, boolean][] = [
      ["Connected to web", false], ["  via jump", true], ["$ echo one two", false], ["three", true], ["one two three", false], ["", false], ["", false],
    ];
    expect(scrollbackText(buffer(rows), (y) => y < 2)).toBe("$ echo one twothree\none two three\n");
    expect(scrollbackText(buffer(rows.slice(0, 2)), () => true)).toBe("");
  });
});

describe("fast scroll", () => {
  const wheel = (deltaY: number, deltaMode: number, mods: { ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean } = {}) => ({
    deltaY, deltaMode, ctrlKey: false, shiftKey: false, altKey: false, ...mods,
  });

  it("scrolls five times faster with the modifier alone and keeps the fraction", () => {
    const f = new FastScroll();
    expect(f.feed(wheel(10, 0, { shiftKey: true }), "shift", 20, 24, 1)).toBe(2);
    expect(f.feed(wheel(10, 0, { shiftKey: true }), "shift", 20, 24, 1)).toBe(3);
    expect(f.feed(wheel(1, 2, { ctrlKey: true }), "ctrl", 20, 24, 0.5)).toBe(60);
  });

  it("leaves the wheel to the emulator without the modifier, with both, or with Alt", () => {
    const f = new FastScroll();
    expect(f.feed(wheel(3, 1), "shift", 20, 24, 1)).toBeNull();
    expect(f.feed(wheel(3, 1, { shiftKey: true, ctrlKey: true }), "shift", 20, 24, 1)).toBeNull();
    expect(f.feed(wheel(3, 1, { ctrlKey: true, altKey: true }), "ctrl", 20, 24, 1)).toBeNull();
    expect(f.feed(wheel(3, 1, { altKey: true }), "alt", 20, 24, 1)).toBeNull();
  });
});

describe("copy from the alternate screen", () => {
  const cols = 10;
  it("joins full-width rows that end in text and keeps breaks after frames and short rows", () => {
    expect(continuesRow("abcdefghij", cols)).toBe(true);
    expect(continuesRow("abcdefghi ", cols)).toBe(true);
    expect(continuesRow("abcdefgh  ", cols)).toBe(false);
    expect(continuesRow("abcdefghi\u2502", cols)).toBe(false);
    expect(continuesRow("abcdefghi|", cols)).toBe(false);
    const rows = ["0123456789", "abc       ", "xyz       "];
    expect(joinedSelection(rows, 2, 3, cols, "23456789\nabc\nxyz")).toBe("23456789abc\nxyz");
  });

  it("gives up when its re-reading differs from the emulator's selection", () => {
    expect(joinedSelection(["0123456789", "abc"], 0, 3, cols, "something else")).toBeNull();
  });
});
