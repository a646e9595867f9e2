import { translate } from "../i18n";
import { displayChord, isTerminalSafe, normalizeChord, parseChord, resolveChord } from "./chords";

export interface Shortcut {
  readonly keys: string;
  /** The chord may fire while a terminal has the focus. */
  readonly terminalSafe?: boolean;
  /** The same, on macOS only. */
  readonly terminalSafeMac?: boolean;
  /** A second chord that always fires, also inside a terminal. */
  readonly terminalKeys?: string;
}

export const DEFAULT_SHORTCUTS = {
  palette: { keys: "Ctrl+K", terminalSafe: false, terminalKeys: "Ctrl+Shift+P" },
  sidebar: { keys: "Ctrl+B", terminalSafe: false, terminalKeys: "Ctrl+Shift+B" },
  nextTab: { keys: "Ctrl+Tab", terminalSafe: true },
  prevTab: { keys: "Ctrl+Shift+Tab", terminalSafe: true },
  closeTab: { keys: "Mod+W", terminalSafe: false, terminalSafeMac: true, terminalKeys: "Ctrl+Shift+W" },
  duplicateTab: { keys: "Ctrl+Shift+D", terminalSafe: true },
  settings: { keys: "Ctrl+,", terminalSafe: true },
  gotoTab: { keys: "Alt+1", terminalSafe: true },
  help: { keys: "F1", terminalSafe: false },
  splitPane: { keys: "Ctrl+Shift+\\", terminalSafe: true, terminalKeys: "Ctrl+Shift+|" },
  focusLeftPane: { keys: "Ctrl+Alt+ArrowLeft", terminalSafe: true },
  focusRightPane: { keys: "Ctrl+Alt+ArrowRight", terminalSafe: true },
  moveTabLeft: { keys: "Ctrl+Alt+Shift+ArrowLeft", terminalSafe: true },
  moveTabRight: { keys: "Ctrl+Alt+Shift+ArrowRight", terminalSafe: true },
  serialBreak: { keys: "Ctrl+Alt+B", terminalSafe: true },
  newLocalShell: { keys: "Ctrl+Shift+T", terminalSafe: true },
  aiInline: { keys: "Mod+Shift+A", terminalSafe: true },
  termZoomIn: { keys: "Ctrl+=", terminalSafe: true },
  termZoomOut: { keys: "Ctrl+-", terminalSafe: true },
  termZoomReset: { keys: "Ctrl+0", terminalSafe: true },
  zoomIn: { keys: "Ctrl+Shift+=", terminalSafe: true },
  zoomOut: { keys: "Ctrl+Shift+-", terminalSafe: true },
  zoomReset: { keys: "Ctrl+Shift+0", terminalSafe: true },
} as const satisfies Record<string, Shortcut>;

export type DefaultShortcutName = keyof typeof DEFAULT_SHORTCUTS;
export type ShortcutGroup = "general" | "tabs" | "panes" | "terminal";
export const SHORTCUT_GROUPS: readonly ShortcutGroup[] = ["general", "tabs", "panes", "terminal"];

export interface RebindableShortcut {
  /** The settings key, and the label key "shell.shortcut." + key. */
  readonly key: string;
  /** The command it runs; for "tabGoto" the digit commands "tab.goto:1" to "tab.goto:9"; none for terminal-only keys. */
  readonly command: string | null;
  readonly group: ShortcutGroup;
  readonly defaults: Shortcut | null;
  /** Used only inside terminals. */
  readonly terminalOnly?: boolean;
}

const entry = (
  key: string, command: string | null, group: ShortcutGroup, name: DefaultShortcutName | null,
): RebindableShortcut => ({ key, command, group, defaults: name ? DEFAULT_SHORTCUTS[name] : null });

export const REBINDABLE: readonly RebindableShortcut[] = [
  entry("paletteOpen", "palette.open", "general", "palette"),
  entry("settingsOpen", "settings.open", "general", "settings"),
  entry("sidebarToggle", "sidebar.toggle", "general", "sidebar"),
  entry("zoomIn", "view.zoom.in", "general", "zoomIn"),
  entry("zoomOut", "view.zoom.out", "general", "zoomOut"),
  entry("zoomReset", "view.zoom.reset", "general", "zoomReset"),
  entry("fileNewServer", "file.newServer", "general", null),
  entry("helpGuide", "help.guide", "general", "help"),
  entry("toolsBatch", "tools.batch", "general", null),
  entry("sessionSftp", "session.sftp", "general", null),
  entry("tabNext", "tab.next", "tabs", "nextTab"),
  entry("tabPrev", "tab.prev", "tabs", "prevTab"),
  entry("tabGoto", "tab.goto:", "tabs", "gotoTab"),
  entry("tabNewLocal", "term.newLocalShell", "tabs", "newLocalShell"),
  entry("tabClose", "tab.close", "tabs", "closeTab"),
  entry("tabDuplicate", "tab.duplicate", "tabs", "duplicateTab"),
  entry("viewSplit", "view.split", "panes", "splitPane"),
  entry("viewUnsplit", "view.unsplit", "panes", null),
  entry("paneFocusLeft", "pane.focusLeft", "panes", "focusLeftPane"),
  entry("paneFocusRight", "pane.focusRight", "panes", "focusRightPane"),
  entry("paneMoveTabLeft", "pane.moveTabLeft", "panes", "moveTabLeft"),
  entry("paneMoveTabRight", "pane.moveTabRight", "panes", "moveTabRight"),
  entry("serialBreak", "serial.sendBreak", "terminal", "serialBreak"),
  entry("aiInline", "ai.inline", "terminal", "aiInline"),
  entry("termZoomIn", "term.zoomIn", "terminal", "termZoomIn"),
  entry("termZoomOut", "term.zoomOut", "terminal", "termZoomOut"),
  entry("termZoomReset", "term.zoomReset", "terminal", "termZoomReset"),
  entry("aiAgentStopAll", "aiAgent.stopAll", "terminal", null),
  { key: "termFind", command: null, group: "terminal", defaults: { keys: "Ctrl+Shift+F", terminalSafe: true }, terminalOnly: true },
];

const GOTO_PREFIX = "tab.goto:";

/** The user's bindings: settings key → chord, settings key + "Terminal" → terminal chord. */
export type Keybindings = Readonly<Record<string, string>>;

/** The bindings as read from the settings: texts of at most 64 characters under keys of at most 64. */
export function readKeybindings(value: unknown): Keybindings {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return {};
  const out: Record<string, string> = {};
  for (const [key, chord] of Object.entries(value as Record<string, unknown>)) {
    if (key.length <= 64 && typeof chord === "string" && chord.length <= 64) out[key] = chord;
  }
  return out;
}

function withDigit(chord: string, digit: string): string {
  return chord === "" ? "" : chord.replace(/[0-9]$/, digit);
}

/** The effective shortcut of an entry under the user's bindings; null for none. */
export function resolveBinding(
  item: RebindableShortcut, bindings: Keybindings, digit?: string,
): Shortcut | null {
  const bound = bindings[item.key];
  const boundTerminal = bindings[`${item.key}Terminal`];
  let shortcut: Shortcut | null;
  if (bound === undefined && boundTerminal === undefined) {
    shortcut = item.defaults;
  } else {
    const keys = bound !== undefined ? normalizeChord(bound) : (item.defaults?.keys ?? "");
    const terminalKeys = boundTerminal !== undefined ? normalizeChord(boundTerminal) : (item.defaults?.terminalKeys ?? "");
    if (keys === "" && terminalKeys === "") return null;
    const flags = bound !== undefined
      ? { terminalSafe: isTerminalSafe(keys, false), terminalSafeMac: isTerminalSafe(keys, true) }
      : { terminalSafe: item.defaults?.terminalSafe, terminalSafeMac: item.defaults?.terminalSafeMac };
    shortcut = { keys, ...flags, ...(terminalKeys !== "" ? { terminalKeys } : {}) };
  }
  if (!shortcut || digit === undefined) return shortcut;
  return {
    ...shortcut,
    keys: withDigit(shortcut.keys, digit),
    ...(shortcut.terminalKeys ? { terminalKeys: withDigit(shortcut.terminalKeys, digit) } : {}),
  };
}

/** The rebindable entry of a command id, with the digit of a digit command. */
export function rebindableOf(commandId: string): { item: RebindableShortcut; digit?: string } | null {
  if (commandId.startsWith(GOTO_PREFIX)) {
    const digit = commandId.slice(GOTO_PREFIX.length);
    const item = REBINDABLE.find((r) => r.key === "tabGoto");
    return /^[1-9]$/.test(digit) && item ? { item, digit } : null;
  }
  const item = REBINDABLE.find((r) => r.command === commandId);
  return item ? { item } : null;
}

/** Whether any rebindable shortcut is customised. */
export function hasCustomBindings(bindings: Keybindings): boolean {
  return REBINDABLE.some((r) => r.key in bindings || `${r.key}Terminal` in bindings);
}

/** Stores one chord of an entry: equal to the default removes the override. */
export function setBinding(
  bindings: Keybindings, item: RebindableShortcut, which: "keys" | "terminalKeys", chord: string,
): Keybindings {
  const name = which === "keys" ? item.key : `${item.key}Terminal`;
  const fallback = normalizeChord((which === "keys" ? item.defaults?.keys : item.defaults?.terminalKeys) ?? "");
  const value = normalizeChord(chord);
  const next: Record<string, string> = { ...bindings };
  // An unreadable chord is kept as written, so that the settings can name it.
  if (value === "" && chord.trim() !== "") next[name] = chord;
  else if (value === fallback) delete next[name];
  else next[name] = value;
  return next;
}

export function resetBinding(bindings: Keybindings, item: RebindableShortcut): Keybindings {
  const next: Record<string, string> = { ...bindings };
  delete next[item.key];
  delete next[`${item.key}Terminal`];
  return next;
}

export function resetAllBindings(bindings: Keybindings): Keybindings {
  return REBINDABLE.reduce(resetBinding, bindings);
}

export interface Clash {
  readonly scope: "app" | "terminal";
  /** The chord as resolved for the platform. */
  readonly chord: string;
  readonly keys: readonly string[];
}

/** Chords claimed by two or more entries, for the application and for terminals. */
export function findClashes(bindings: Keybindings, mac: boolean): Clash[] {
  const claims = { app: new Map<string, string[]>(), terminal: new Map<string, string[]>() };
  const claim = (scope: "app" | "terminal", chord: string | undefined, key: string) => {
    if (!chord) return;
    const resolved = resolveChord(chord, mac);
    if (resolved === "") return;
    const list = claims[scope].get(resolved) ?? [];
    if (!list.includes(key)) list.push(key);
    claims[scope].set(resolved, list);
  };
  if (mac) claim("terminal", "Meta+F", "termFind");
  for (const item of REBINDABLE) {
    const digits = item.key === "tabGoto" ? ["1", "2", "3", "4", "5", "6", "7", "8", "9"] : [undefined];
    for (const digit of digits) {
      const shortcut = resolveBinding(item, bindings, digit);
      if (!shortcut) continue;
      if (!item.terminalOnly) {
        claim("app", shortcut.keys, item.key);
        claim("app", shortcut.terminalKeys, item.key);
      }
      const safe = item.terminalOnly || shortcut.terminalSafe || (mac && shortcut.terminalSafeMac);
      if (safe) claim("terminal", shortcut.keys, item.key);
      claim("terminal", shortcut.terminalKeys, item.key);
    }
  }
  const out: Clash[] = [];
  for (const scope of ["app", "terminal"] as const) {
    for (const [chord, keys] of claims[scope]) if (keys.length > 1) out.push({ scope, chord, keys });
  }
  return out;
}

const shortcutLabel = (key: string) => translate(`shell.shortcut.${key}`);

/** The first problem of the bindings that blocks saving, or null. */
export function bindingsProblem(bindings: Keybindings, mac: boolean): string | null {
  for (const item of REBINDABLE) {
    for (const name of [item.key, `${item.key}Terminal`]) {
      const value = bindings[name];
      if (value !== undefined && value !== "" && normalizeChord(value) === "") {
        return translate("shell.shortcut.problemUnreadable", { label: shortcutLabel(item.key), value });
      }
    }
  }
  const gotoItem = REBINDABLE.find((r) => r.key === "tabGoto")!;
  for (const name of ["tabGoto", "tabGotoTerminal"]) {
    const value = bindings[name];
    if (value !== undefined && value !== "" && !/^[1-9]$/.test(parseChord(value)?.key ?? "")) {
      return translate("shell.shortcut.problemDigit", { label: shortcutLabel(gotoItem.key) });
    }
  }
  const clash = findClashes(bindings, mac)[0];
  if (!clash) return null;
  return translate(clash.scope === "terminal" ? "shell.shortcut.problemClashTerminal" : "shell.shortcut.problemClash", {
    labels: clash.keys.map(shortcutLabel).join("·"),
    chord: displayChord(clash.chord, mac),
  });
}

const RESERVED: Readonly<Record<string, string>> = {
  "Ctrl+C": "shell.chord.reservedCopy",
  "Ctrl+Insert": "shell.chord.reservedCopy",
  "Meta+C": "shell.chord.reservedCopy",
  "Ctrl+V": "shell.chord.reservedPaste",
  "Shift+Insert": "shell.chord.reservedPaste",
  "Meta+V": "shell.chord.reservedPaste",
  "Ctrl+X": "shell.chord.reservedCut",
  "Ctrl+A": "shell.chord.reservedSelectAll",
  "Ctrl+Z": "shell.chord.reservedUndo",
  "Ctrl+Y": "shell.chord.reservedRedo",
  "Ctrl+Shift+C": "shell.chord.reservedTermCopy",
  "Ctrl+Shift+V": "shell.chord.reservedTermPaste",
  "Alt+F4": "shell.chord.reservedCloseWindow",
  "Ctrl+Alt+Delete": "shell.chord.reservedOsKey",
  "Meta+Q": "shell.chord.reservedQuitMac",
};

const NEEDS_MODIFIER = new Set(["Escape", "Enter", "Tab", "Backspace", "Delete", " ", "Space"]);

/** The message key of what is wrong with a chord the user recorded, or null when it is accepted. */
export function checkChord(chord: string, options: { mac: boolean; forTerminal: boolean }): string | null {
  const resolved = resolveChord(chord, options.mac);
  const parsed = parseChord(resolved);
  if (!parsed) return "shell.chord.unreadable";
  const reserved = RESERVED[resolved];
  if (reserved) return reserved;
  const { mods, key } = parsed;
  const modified = mods.has("Ctrl") || mods.has("Alt") || mods.has("Meta");
  if (!modified && NEEDS_MODIFIER.has(key)) return "shell.chord.needsModifier";
  if (!modified && !/^F([1-9]|1[0-9]|2[0-4])$/.test(key)) return "shell.chord.needsModifierLetter";
  if (mods.has("Meta") && !options.mac) return "shell.chord.windowsKey";
  if (options.forTerminal && !isTerminalSafe(resolved, options.mac)) return "shell.chord.terminalConflict";
  return null;
}

/** The chord that opens find inside terminals under the user's bindings; empty when the user removed it. */
export function terminalFindChord(bindings: Keybindings): string {
  const item = REBINDABLE.find((r) => r.key === "termFind")!;
  return resolveBinding(item, bindings)?.keys ?? "";
}

/** The shortcut of a command under the user's bindings; commands without an entry keep their own. */
export function bindingResolver(bindings: Keybindings): (command: { id: string; shortcut?: Shortcut }) => Shortcut | undefined {
  if (!hasCustomBindings(bindings)) return (command) => command.shortcut;
  return (command) => {
    const found = rebindableOf(command.id);
    if (!found) return command.shortcut;
    return resolveBinding(found.item, bindings, found.digit) ?? undefined;
  };
}
