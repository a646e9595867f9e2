/*
 * The keys the guide lists, taken from where the key handling reads them: the
 * window's commands with the user's bindings, and the terminal's own keys for
 * the terminal settings in force. Commands that are not registered in this
 * build (their area is missing) are not listed.
 */
import { displayChord } from "../commands/chords";
import type { ResolvedCommand } from "../commands/registry";
import { REBINDABLE, SHORTCUT_GROUPS, type ShortcutGroup, type Shortcut } from "../commands/shortcuts";
import type { KeyAction, KeySettings } from "../terminal/keys";

export interface ShortcutRow {
  /** The rebindable entry's settings key; its label is "shell.shortcut." + key. */
  readonly key: string;
  /** The command the row runs (the first digit command for the digit row). */
  readonly command: string;
  readonly keys: string;
  /** The chord that works inside a terminal instead, when the main one does not. */
  readonly terminalKeys?: string;
  /** The main chord does not fire while a terminal has the focus, and no other does. */
  readonly notInTerminal: boolean;
}

export interface ShortcutGroupRows {
  readonly group: ShortcutGroup;
  readonly rows: readonly ShortcutRow[];
}

function firesInTerminal(shortcut: Shortcut, mac: boolean): boolean {
  return shortcut.terminalSafe === true || (mac && shortcut.terminalSafeMac === true);
}

function rowOf(key: string, command: string, shortcut: Shortcut, mac: boolean, keys: string): ShortcutRow {
  const inTerminal = firesInTerminal(shortcut, mac);
  const terminalKeys = !inTerminal && shortcut.terminalKeys ? displayChord(shortcut.terminalKeys, mac) : undefined;
  return { key, command, keys, ...(terminalKeys ? { terminalKeys } : {}), notInTerminal: !inTerminal && !terminalKeys };
}

/** The application's shortcuts by group, as the listed commands resolve them. */
export function shortcutRows(commands: readonly ResolvedCommand[], mac: boolean): ShortcutGroupRows[] {
  const byId = new Map(commands.map((c) => [c.id, c]));
  const rows: { group: ShortcutGroup; row: ShortcutRow }[] = [];
  for (const item of REBINDABLE) {
    if (item.command === null) continue;
    if (item.key === "tabGoto") {
      const first = byId.get(`${item.command}1`)?.shortcut;
      const last = byId.get(`${item.command}9`)?.shortcut;
      if (!first?.keys || !last?.keys) continue;
      const keys = `${displayChord(first.keys, mac)} … ${displayChord(last.keys, mac)}`;
      rows.push({ group: item.group, row: rowOf(item.key, `${item.command}1`, first, mac, keys) });
      continue;
    }
    const shortcut = byId.get(item.command)?.shortcut;
    if (!shortcut?.keys && !shortcut?.terminalKeys) continue;
    const keys = shortcut.keys ? displayChord(shortcut.keys, mac) : displayChord(shortcut.terminalKeys!, mac);
    rows.push({ group: item.group, row: rowOf(item.key, item.command, shortcut, mac, keys) });
  }
  return SHORTCUT_GROUPS
    .map((group) => ({ group, rows: rows.filter((r) => r.group === group).map((r) => r.row) }))
    .filter((g) => g.rows.length > 0);
}

/** When a terminal key applies. */
export type KeyWhen = "always" | "selection" | "connecting" | "ended";

export interface TerminalKeyRow {
  /** Its label is "help.terminalKeys." + id. */
  readonly id: "copy" | "paste" | "find" | "cancelConnect" | "reconnect" | "closeTab" | "copySelection" | "closeTabCtrlW";
  readonly chord: string;
  readonly when: KeyWhen;
  /** What the terminal's key handling does with the press. */
  readonly action: KeyAction;
}

/** The terminal's own keys under its settings, off macOS. */
export function terminalKeyRows(settings: KeySettings): TerminalKeyRow[] {
  const rows: TerminalKeyRow[] = [
    { id: "copy", chord: "Ctrl+Shift+C", when: "always", action: "copy" },
    { id: "paste", chord: "Ctrl+Shift+V", when: "always", action: "paste" },
    { id: "copy", chord: "Ctrl+Insert", when: "always", action: "copy" },
    { id: "paste", chord: "Shift+Insert", when: "always", action: "paste" },
  ];
  if (settings.copyKeys === "smart") {
    rows.push(
      { id: "copySelection", chord: "Ctrl+C", when: "selection", action: "copy" },
      { id: "paste", chord: "Ctrl+V", when: "always", action: "paste" },
    );
  }
  rows.push({ id: "find", chord: "Ctrl+Shift+F", when: "always", action: "find" });
  if (settings.ctrlW === "closeTab") rows.push({ id: "closeTabCtrlW", chord: "Ctrl+W", when: "always", action: "closeTab" });
  rows.push({ id: "cancelConnect", chord: "Escape", when: "connecting", action: "cancelConnect" });
  if (settings.disconnectKeys) {
    rows.push(
      { id: "reconnect", chord: "Enter", when: "ended", action: "reconnect" },
      { id: "closeTab", chord: "Escape", when: "ended", action: "closeTab" },
    );
  }
  return rows;
}

/** The key settings of the terminal section (over the platform's defaults). */
export function keySettingsOf(terminal: Readonly<Record<string, unknown>>): KeySettings {
  return {
    copyKeys: terminal.copyKeys === "smart" ? "smart" : "shift",
    ctrlW: terminal.ctrlW === "closeTab" ? "closeTab" : "shell",
    backspaceKey: terminal.backspaceKey === "ctrlH" ? "ctrlH" : "del",
    deleteKey: terminal.deleteKey === "del" ? "del" : "vt",
    disconnectKeys: terminal.disconnectKeys !== false,
  };
}

/** Keys of the window's lists and fields, handled where those live; their labels are "help.otherKeys." + id. */
export const OTHER_KEYS: readonly { readonly id: string; readonly keys: readonly string[] }[] = [
  { id: "paletteMove", keys: ["↑", "↓"] },
  { id: "paletteRun", keys: ["Enter"] },
  { id: "closeLayer", keys: ["Escape"] },
  { id: "tabStripMove", keys: ["←", "→", "Home", "End"] },
  { id: "tabStripClose", keys: ["Delete"] },
  { id: "treeMove", keys: ["↑", "↓"] },
  { id: "treeOpen", keys: ["Enter"] },
  { id: "treeRename", keys: ["F2"] },
  { id: "treeDelete", keys: ["Delete"] },
  { id: "treeReorder", keys: ["Alt+↑", "Alt+↓"] },
  { id: "findNext", keys: ["Enter", "F3"] },
  { id: "findPrevious", keys: ["Shift+Enter", "Shift+F3"] },
];
