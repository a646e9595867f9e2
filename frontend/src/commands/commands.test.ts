import { applyLanguage, translate } from "../i18n";
import { chordOfPress, displayChord, isTerminalSafe, keyOfPress, normalizeChord } from "./chords";
import { commandForPress, installKeyDispatch } from "./keyDispatch";
import { CommandRegistry, type Command } from "./registry";
import {
  bindingResolver, bindingsProblem, checkChord, findClashes, readKeybindings, REBINDABLE, resetAllBindings,
  resolveBinding, setBinding,
} from "./shortcuts";

beforeEach(() => {
  applyLanguage("en");
});

const item = (key: string) => REBINDABLE.find((r) => r.key === key)!;

describe("chords", () => {
  it.each([
    ["Ctrl+K", "Ctrl+K"],
    ["ctrl+k", ""],
    ["Shift+Ctrl+k", "Ctrl+Shift+K"],
    ["Meta+Alt+Ctrl+Shift+ArrowLeft", "Ctrl+Alt+Shift+Meta+ArrowLeft"],
    ["Mod+W", "Mod+W"],
    ["Ctrl++", "Ctrl++"],
    ["Ctrl+", ""],
    ["Ctrl+Shift", ""],
    ["Ctrl+Page+Up", ""],
    ["F1", "F1"],
    ["", ""],
  ])("normalizes %j to %j", (text, normal) => {
    expect(normalizeChord(text)).toBe(normal);
  });

  it.each<[string, boolean, string]>([
    ["Mod+W", false, "Ctrl+W"],
    ["Mod+W", true, "Cmd+W"],
    ["Meta+F", false, "Win+F"],
    ["Ctrl+Alt+ArrowLeft", false, "Ctrl+Alt+←"],
    ["Ctrl+Shift+ArrowUp", true, "Ctrl+Shift+↑"],
  ])("shows %s (macOS %s) as %s", (chord, mac, text) => {
    expect(displayChord(chord, mac)).toBe(text);
  });

  it.each<[Parameters<typeof keyOfPress>[0], string]>([
    [{ key: "k" }, "K"],
    [{ key: "Process", code: "KeyK" }, "K"],
    [{ key: "ㅏ", code: "KeyK" }, "K"],
    [{ key: "Unidentified", code: "Digit3" }, "3"],
    [{ key: "+", code: "Equal" }, "="],
    [{ key: "_", code: "Minus" }, "-"],
    [{ key: "#", code: "Digit3" }, "3"],
    [{ key: "#", code: "Backslash" }, "#"],
    [{ key: "ArrowLeft", code: "ArrowLeft" }, "ArrowLeft"],
    [{ key: "Process", code: "Space" }, "Process"],
  ])("reads the key of %j as %s", (press, key) => {
    expect(keyOfPress(press)).toBe(key);
  });

  it("writes a press's chord in the fixed order", () => {
    expect(chordOfPress({ key: "P", shiftKey: true, ctrlKey: true })).toBe("Ctrl+Shift+P");
    expect(chordOfPress({ key: "a", metaKey: true, altKey: true })).toBe("Alt+Meta+A");
  });

  it.each<[string, boolean, boolean]>([
    ["Ctrl+K", false, false],
    ["Ctrl+Tab", false, true],
    ["Ctrl+,", false, true],
    ["Ctrl+Shift+P", false, true],
    ["Ctrl+Alt+B", false, false],
    ["Ctrl+Alt+ArrowLeft", false, true],
    ["Alt+1", false, false],
    ["Meta+K", false, false],
    ["Meta+K", true, true],
    ["Ctrl+Meta+K", true, false],
    ["Mod+W", true, true],
    ["Mod+W", false, false],
  ])("%s is terminal-safe (macOS %s): %s", (chord, mac, safe) => {
    expect(isTerminalSafe(chord, mac)).toBe(safe);
  });
});

describe("bindings", () => {
  it("keeps only short texts under short keys", () => {
    expect(readKeybindings({ tabNext: "Ctrl+J", long: "x".repeat(65), n: 3, ["k".repeat(65)]: "Ctrl+J" })).toEqual({ tabNext: "Ctrl+J" });
    expect(readKeybindings([1])).toEqual({});
  });

  it("resolves the defaults when nothing is bound", () => {
    expect(resolveBinding(item("paletteOpen"), {})).toEqual({ keys: "Ctrl+K", terminalSafe: false, terminalKeys: "Ctrl+Shift+P" });
    expect(resolveBinding(item("viewUnsplit"), {})).toBeNull();
  });

  it("computes the terminal flags of a bound chord", () => {
    expect(resolveBinding(item("paletteOpen"), { paletteOpen: "Ctrl+Shift+K" })).toEqual({
      keys: "Ctrl+Shift+K", terminalSafe: true, terminalSafeMac: true, terminalKeys: "Ctrl+Shift+P",
    });
    expect(resolveBinding(item("paletteOpen"), { paletteOpen: "", paletteOpenTerminal: "" })).toBeNull();
  });

  it("gives each digit command its digit", () => {
    const bindings = { tabGoto: "Ctrl+5" };
    expect(resolveBinding(item("tabGoto"), bindings, "3")?.keys).toBe("Ctrl+3");
    expect(bindingResolver(bindings)({ id: "tab.goto:7" })?.keys).toBe("Ctrl+7");
    expect(bindingResolver({})({ id: "tab.goto:7", shortcut: { keys: "Alt+7" } })?.keys).toBe("Alt+7");
  });

  it.each<[string, "keys" | "terminalKeys", string, Record<string, string>]>([
    ["paletteOpen", "keys", "Ctrl+K", {}],
    ["paletteOpen", "keys", "Ctrl+k", {}],
    ["paletteOpen", "keys", "Shift+Ctrl+J", { paletteOpen: "Ctrl+Shift+J" }],
    ["paletteOpen", "keys", "", { paletteOpen: "" }],
    ["viewUnsplit", "keys", "", {}],
    ["paletteOpen", "terminalKeys", "Ctrl+Shift+P", {}],
    ["paletteOpen", "keys", "ctrl+j", { paletteOpen: "ctrl+j" }],
  ])("stores %s %s = %j as %j", (key, which, chord, stored) => {
    expect(setBinding({}, item(key), which, chord)).toEqual(stored);
  });

  it("resets every entry's keys and nothing else", () => {
    expect(resetAllBindings({ tabNext: "Ctrl+J", tabNextTerminal: "Ctrl+Shift+J", other: "x" })).toEqual({ other: "x" });
  });

  it("finds chords claimed twice, separately for terminals", () => {
    expect(findClashes({}, false)).toEqual([]);
    expect(findClashes({}, true)).toEqual([]);
    expect(findClashes({ tabNext: "Ctrl+K" }, false)).toEqual([{ scope: "app", chord: "Ctrl+K", keys: ["paletteOpen", "tabNext"] }]);
    expect(findClashes({ toolsBatch: "Ctrl+Shift+F" }, false)).toEqual([
      { scope: "terminal", chord: "Ctrl+Shift+F", keys: ["toolsBatch", "termFind"] },
    ]);
    expect(findClashes({ fileNewServer: "Alt+4" }, false).map((c) => c.scope)).toEqual(["app"]);
  });

  it.each<[Record<string, string>, string | null]>([
    [{}, null],
    [{ tabNext: "Hyper+J" }, "Shortcuts > Next tab: the key is not recognized (Hyper+J)."],
    [{ tabGoto: "Ctrl+G" }, "Shortcuts > Go to tab 1–9: the key must end in a digit from 1 to 9."],
    [{ tabNext: "Ctrl+K" }, "Shortcuts > Open command palette·Next tab: they use the same key (Ctrl+K). Change one of them."],
  ])("problem of %j", (bindings, problem) => {
    expect(bindingsProblem(bindings, false)).toBe(problem);
  });

  it.each<[string, boolean, boolean, string | null]>([
    ["ctrl+x", false, false, "shell.chord.unreadable"],
    ["Ctrl+C", false, false, "shell.chord.reservedCopy"],
    ["Mod+V", true, false, "shell.chord.reservedPaste"],
    ["Shift+Insert", false, false, "shell.chord.reservedPaste"],
    ["Alt+F4", false, false, "shell.chord.reservedCloseWindow"],
    ["Shift+Escape", false, false, "shell.chord.needsModifier"],
    ["Shift+K", false, false, "shell.chord.needsModifierLetter"],
    ["F5", false, false, null],
    ["Shift+F24", false, false, null],
    ["F25", false, false, "shell.chord.needsModifierLetter"],
    ["Meta+J", false, false, "shell.chord.windowsKey"],
    ["Meta+J", true, false, null],
    ["Ctrl+J", false, true, "shell.chord.terminalConflict"],
    ["Ctrl+Shift+J", false, true, null],
  ])("checks the recorded chord %s (macOS %s, terminal %s)", (chord, mac, forTerminal, key) => {
    expect(checkChord(chord, { mac, forTerminal })).toBe(key);
  });
});

describe("registry", () => {
  const command = (id: string, more: Partial<Command> = {}): Command => ({ id, title: id, group: "tools", run: () => undefined, ...more });

  it("lists commands with their texts and other-language terms resolved", () => {
    const registry = new CommandRegistry();
    registry.register(command("fixed"));
    registry.register(command("t", { title: () => translate("shell.commandGroup.tools"), keywords: ["tool"] }));
    expect(registry.get("fixed")).toEqual({
      id: "fixed", title: "fixed", group: "tools", keywords: [], searchTerms: [], enabled: true, inPalette: true,
    });
    expect(registry.get("t")).toMatchObject({ title: "Tools", keywords: ["tool"], searchTerms: ["도구", "tool"] });
  });

  it("makes keywords and other-language terms only when they are read, once per listing", () => {
    const registry = new CommandRegistry();
    let made = 0;
    registry.register(command("t", { title: () => translate("shell.commandGroup.tools"), keywords: () => (made++, ["tool"]) }));
    const [listed] = registry.list();
    expect(listed.title).toBe("Tools");
    expect(made).toBe(0);
    expect(listed.searchTerms).toEqual(["도구", "tool"]);
    expect(listed.keywords).toEqual(["tool"]);
    expect(listed.keywords).toEqual(["tool"]);
    expect(made).toBe(2);
  });

  it("keeps a later registration when the first one's unregister runs", () => {
    const registry = new CommandRegistry();
    const first = registry.register(command("server.connect:a", { title: "first" }));
    registry.register(command("server.connect:a", { title: "second" }));
    first();
    expect(registry.get("server.connect:a")?.title).toBe("second");
  });

  it("tells listeners of changes and of language changes", () => {
    const registry = new CommandRegistry();
    let heard = 0;
    registry.onChange(() => heard++);
    const off = registry.register(command("a"));
    off();
    off();
    applyLanguage("ko");
    expect(heard).toBe(3);
  });

  it("runs enabled commands, keeps the last 20 and leaves disabled ones out", async () => {
    const registry = new CommandRegistry();
    let ran = 0;
    registry.register(command("off", { enabled: () => false, run: () => ran++ }));
    await expect(registry.run("off")).resolves.toBe(false);
    await expect(registry.run("nothing")).resolves.toBe(false);
    expect(registry.recentIds()).toEqual([]);
    for (let i = 0; i < 21; i++) registry.register(command(`c${i}`));
    for (let i = 0; i < 21; i++) await registry.run(`c${i}`);
    await registry.run("c5");
    const recent = registry.recentIds();
    expect(recent).toHaveLength(20);
    expect(recent.slice(0, 3)).toEqual(["c5", "c20", "c19"]);
    expect(recent).not.toContain("c0");
    expect(ran).toBe(0);
  });
});

describe("key dispatch", () => {
  const palette: Command = { id: "palette.open", title: "p", group: "view", run: () => undefined,
    shortcut: { keys: "Ctrl+K", terminalSafe: false, terminalKeys: "Ctrl+Shift+P" } };
  const close: Command = { id: "tab.close", title: "c", group: "session", run: () => undefined,
    shortcut: { keys: "Mod+W", terminalSafe: false, terminalSafeMac: true, terminalKeys: "Ctrl+Shift+W" } };
  const commands = [palette, close];
  const find = (press: Parameters<typeof commandForPress>[2], inTerminal: boolean, mac = false) =>
    commandForPress(commands, (c) => c.shortcut, press, inTerminal, mac)?.id;

  it.each<[Parameters<typeof commandForPress>[2], boolean, boolean, string | undefined]>([
    [{ key: "k", ctrlKey: true }, false, false, "palette.open"],
    [{ key: "k", ctrlKey: true }, true, false, undefined],
    [{ key: "P", ctrlKey: true, shiftKey: true }, true, false, "palette.open"],
    [{ key: "P", ctrlKey: true, shiftKey: true }, false, false, "palette.open"],
    [{ key: "w", ctrlKey: true }, true, false, undefined],
    [{ key: "w", metaKey: true }, true, true, "tab.close"],
    [{ key: "k", metaKey: true }, false, true, "palette.open"],
    [{ key: "k", metaKey: true }, false, false, undefined],
  ])("%j (terminal %s, macOS %s) runs %s", (press, inTerminal, mac, id) => {
    expect(find(press, inTerminal, mac)).toBe(id);
  });

  it("runs the command from a key press and stops the key, but not while a modal is open", async () => {
    const registry = new CommandRegistry();
    let ran = 0;
    registry.register({ ...palette, run: () => ran++ });
    const off = installKeyDispatch(registry, () => false);
    const press = () => {
      const event = new KeyboardEvent("keydown", { key: "k", ctrlKey: true, cancelable: true, bubbles: true });
      document.body.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(press()).toBe(true);
    const modal = document.createElement("div");
    modal.setAttribute("data-modal", "");
    document.body.append(modal);
    expect(press()).toBe(false);
    modal.remove();
    off();
    expect(press()).toBe(false);
    await Promise.resolve();
    expect(ran).toBe(1);
  });
});
