import { SSH_ONLY_TERMINAL_KEYS } from "./draft";
import { isRecord, wholeIn } from "./text";

/** The per-server terminal overrides the Terminal tab offers; an absent key follows the general terminal settings. */
export type TerminalField =
  | { readonly key: string; readonly kind: "number"; readonly min: number; readonly max: number }
  | { readonly key: string; readonly kind: "word"; readonly words: readonly string[] }
  | { readonly key: string; readonly kind: "text" }
  | { readonly key: string; readonly kind: "flag" };

export const TERMINAL_FIELDS: readonly TerminalField[] = [
  { key: "fontSize", kind: "number", min: 8, max: 32 },
  { key: "scrollback", kind: "number", min: 1000, max: 200000 },
  { key: "pasteConfirm", kind: "word", words: ["always", "prod", "off"] },
  { key: "bell", kind: "word", words: ["flash", "sound", "none"] },
  { key: "backspaceKey", kind: "word", words: ["del", "ctrlH"] },
  { key: "deleteKey", kind: "word", words: ["vt", "del"] },
  { key: "textLog", kind: "flag" },
  { key: "termType", kind: "text" },
  { key: "encoding", kind: "text" },
  { key: "keepaliveSec", kind: "number", min: 0, max: 3600 },
  { key: "keepaliveCountMax", kind: "number", min: 1, max: 100 },
  { key: "connectTimeoutSec", kind: "number", min: 1, max: 300 },
  { key: "autoReconnectSec", kind: "number", min: 0, max: 300 },
  { key: "autoReconnectMax", kind: "number", min: 1, max: 20 },
];

/** The fields of an entry: serial entries have no SSH-only ones. */
export function terminalFieldsFor(ssh: boolean): TerminalField[] {
  return TERMINAL_FIELDS.filter((f) => ssh || !(SSH_ONLY_TERMINAL_KEYS as readonly string[]).includes(f.key));
}

/** The overrides the store would drop as out of range, so that a typed value is not lost without a word. */
export function terminalProblems(terminal: unknown, ssh: boolean): { key: string; min: number; max: number }[] {
  const values = isRecord(terminal) ? terminal : {};
  const out: { key: string; min: number; max: number }[] = [];
  for (const f of terminalFieldsFor(ssh)) {
    if (f.kind !== "number" || values[f.key] === undefined || values[f.key] === null) continue;
    if (!wholeIn(values[f.key], f.min, f.max)) out.push({ key: f.key, min: f.min, max: f.max });
  }
  return out;
}
