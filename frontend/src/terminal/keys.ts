/* What a key press in the terminal means before it reaches the session. */
import { chordOfPress, resolveChord } from "../commands/chords";

export interface KeyPress {
  readonly key: string;
  readonly code: string;
  readonly ctrlKey: boolean;
  readonly shiftKey: boolean;
  readonly altKey: boolean;
  readonly metaKey: boolean;
  readonly repeat: boolean;
  readonly isComposing: boolean;
}

export interface KeySettings {
  readonly copyKeys: "smart" | "shift";
  readonly ctrlW: "shell" | "closeTab";
  readonly backspaceKey: "del" | "ctrlH";
  readonly deleteKey: "vt" | "del";
  readonly disconnectKeys: boolean;
  /** The find chord of the shortcut settings: Ctrl+Shift+F when not given, none when empty. */
  readonly findKey?: string;
}

export interface KeyContext {
  readonly mac: boolean;
  readonly connecting: boolean;
  readonly hasSelection: boolean;
  /** Milliseconds since the session ended, or null while it has not. */
  readonly disconnectedFor: number | null;
}

export type KeyAction =
  | "copy" | "paste" | "find" | "cancelConnect" | "closeTab" | "reconnect"
  | { readonly send: string }
  | null;

/** The key's short name: the letter of a "KeyX" code, a one-character key in lower case, else the key's name. */
export function keyName(press: Pick<KeyPress, "key" | "code">): string {
  const letter = /^Key([A-Z])$/.exec(press.code);
  if (letter) return letter[1]!.toLowerCase();
  return press.key.length === 1 ? press.key.toLowerCase() : press.key;
}

export const DISCONNECT_KEYS_DELAY_MS = 1000;

/** The keys the context menu names beside Copy, Paste and Find: the ones `keyAction` takes for them. A bound
 * find chord (empty when unbound) replaces the default one. */
export function menuShortcuts(copyKeys: KeySettings["copyKeys"], mac: boolean, findKey?: string): { copy: string; paste: string; find: string } {
  const keys = mac ? { copy: "Cmd+C", paste: "Cmd+V", find: "Cmd+F" }
    : copyKeys === "smart" ? { copy: "Ctrl+C", paste: "Ctrl+V", find: "Ctrl+Shift+F" }
    : { copy: "Ctrl+Shift+C", paste: "Ctrl+Shift+V", find: "Ctrl+Shift+F" };
  return findKey === undefined || mac ? keys : { ...keys, find: findKey };
}

/** The first rule that applies, or null: the emulator handles the key. */
export function keyAction(press: KeyPress, s: KeySettings, cx: KeyContext): KeyAction {
  const name = keyName(press);
  const { ctrlKey: ctrl, shiftKey: shift, altKey: alt, metaKey: meta } = press;
  const none = !ctrl && !shift && !alt && !meta;
  if (cx.connecting && name === "Escape" && none) return "cancelConnect";
  if (name === "Insert" && ctrl && !shift && !alt && !meta) return "copy";
  if (name === "Insert" && shift && !ctrl && !alt && !meta) return "paste";
  if (name === "Backspace" && !ctrl && !alt && !meta && s.backspaceKey === "ctrlH") return { send: "\x08" };
  if (name === "Delete" && !ctrl && !alt && !meta && s.deleteKey === "del") return { send: "\x7f" };
  if (cx.mac && meta && !ctrl && !alt && !shift) {
    if (name === "c") return "copy";
    if (name === "v") return "paste";
    if (name === "f") return "find";
  }
  if (ctrl && shift && !alt && !meta) {
    if (name === "c") return "copy";
    if (name === "v") return "paste";
  }
  const find = s.findKey ?? "Ctrl+Shift+F";
  if (find !== "" && chordOfPress(press) === resolveChord(find, cx.mac)) return "find";
  const ctrlAlone = ctrl && !shift && !alt && !meta;
  if (ctrlAlone && s.copyKeys === "smart" && name === "c" && cx.hasSelection) return "copy";
  if (ctrlAlone && s.copyKeys === "smart" && name === "v") return "paste";
  if (ctrlAlone && !cx.mac && name === "w" && s.ctrlW === "closeTab") return "closeTab";
  const afterEnd = cx.disconnectedFor !== null && cx.disconnectedFor >= DISCONNECT_KEYS_DELAY_MS && s.disconnectKeys &&
    !press.repeat && !alt && !meta;
  if (afterEnd) {
    if (ctrl && name === "w") return "closeTab";
    if (!ctrl && (name === "Enter" || press.code === "NumpadEnter")) return "reconnect";
    if (!ctrl && name === "Escape" && !press.isComposing) return "closeTab";
  }
  return null;
}
