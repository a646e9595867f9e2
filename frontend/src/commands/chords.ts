/**
 * Key chords: modifier names and a key joined by "+", written in the order
 * Ctrl, Alt, Shift, Meta. "Mod" stands for Ctrl, and for Command on macOS.
 */

export type Modifier = "Mod" | "Ctrl" | "Alt" | "Shift" | "Meta";
const ORDER: readonly Modifier[] = ["Mod", "Ctrl", "Alt", "Shift", "Meta"];

export interface Chord {
  readonly mods: ReadonlySet<Modifier>;
  readonly key: string;
}

/** Reads a chord; null when it is not one. Names are case-sensitive. */
export function parseChord(text: string): Chord | null {
  const mods = new Set<Modifier>();
  let rest = text;
  for (;;) {
    const prefix = ORDER.find((m) => rest.startsWith(`${m}+`) && rest.length > m.length + 1);
    if (!prefix) break;
    mods.add(prefix);
    rest = rest.slice(prefix.length + 1);
  }
  if (rest === "" || (ORDER as readonly string[]).includes(rest)) return null;
  if (rest.length > 1 && rest.includes("+")) return null;
  return { mods, key: rest.length === 1 ? rest.toUpperCase() : rest };
}

function write(chord: Chord): string {
  return [...ORDER.filter((m) => chord.mods.has(m)), chord.key].join("+");
}

/** The chord in its fixed form; an unreadable chord gives the empty text. */
export function normalizeChord(text: string): string {
  const chord = parseChord(text);
  return chord ? write(chord) : "";
}

/** The chord with "Mod" replaced by the key it stands for on the platform. */
export function resolveChord(text: string, mac: boolean): string {
  const chord = parseChord(text);
  if (!chord) return "";
  if (!chord.mods.has("Mod")) return write(chord);
  const mods = new Set(chord.mods);
  mods.delete("Mod");
  mods.add(mac ? "Meta" : "Ctrl");
  return write({ mods, key: chord.key });
}

const ARROWS: Readonly<Record<string, string>> = { ArrowLeft: "←", ArrowRight: "→", ArrowUp: "↑", ArrowDown: "↓" };

/** The chord as users read it. */
export function displayChord(text: string, mac: boolean): string {
  const chord = parseChord(text);
  if (!chord) return text;
  const names: Record<Modifier, string> = {
    Mod: mac ? "Cmd" : "Ctrl",
    Ctrl: "Ctrl",
    Alt: "Alt",
    Shift: "Shift",
    Meta: mac ? "Cmd" : "Win",
  };
  const mods = ORDER.filter((m) => chord.mods.has(m)).map((m) => names[m]);
  return [...new Set(mods), ARROWS[chord.key] ?? chord.key].join("+");
}

export interface KeyPress {
  readonly key: string;
  readonly code?: string;
  readonly ctrlKey?: boolean;
  readonly altKey?: boolean;
  readonly shiftKey?: boolean;
  readonly metaKey?: boolean;
}

const SHIFTED_DIGITS = ")!@#$%^&*(";

/** The key of a press as chords write it. */
export function keyOfPress(press: KeyPress): string {
  const { key, code = "" } = press;
  const printable = key.length === 1 && key >= " " && key <= "~";
  if ((key === "Process" || key === "Unidentified" || (key.length === 1 && !printable)) && code !== "") {
    const letter = /^Key([A-Z])$/.exec(code);
    if (letter) return letter[1]!;
    const digit = /^Digit([0-9])$/.exec(code);
    if (digit) return digit[1]!;
  }
  if (key === "+" && code === "Equal") return "=";
  if (key === "_" && code === "Minus") return "-";
  if (key.length === 1 && SHIFTED_DIGITS.includes(key) && /^Digit[0-9]$/.test(code)) return code.slice(5);
  return key.length === 1 ? key.toUpperCase() : key;
}

/** The chord of a press: the held modifiers in the fixed order, then the key. */
export function chordOfPress(press: KeyPress): string {
  const mods: string[] = [];
  if (press.ctrlKey) mods.push("Ctrl");
  if (press.altKey) mods.push("Alt");
  if (press.shiftKey) mods.push("Shift");
  if (press.metaKey) mods.push("Meta");
  return [...mods, keyOfPress(press)].join("+");
}

const CTRL_ALONE_SAFE = new Set(["Tab", ",", ".", ";", "'", "PageUp", "PageDown"]);

/** Whether the chord may fire while a terminal has the focus without taking a key from its programs. */
export function isTerminalSafe(text: string, mac: boolean): boolean {
  const resolved = parseChord(resolveChord(text, mac));
  if (!resolved) return false;
  const { mods, key } = resolved;
  const ctrl = mods.has("Ctrl");
  if (mods.has("Meta")) return mac && !ctrl;
  if (!ctrl) return false;
  if (mods.has("Shift")) return true;
  if (mods.has("Alt")) return !/^[A-Z]$/.test(key);
  return CTRL_ALONE_SAFE.has(key);
}
