import { chordOfPress, parseChord, resolveChord, type KeyPress } from "./chords";
import type { Command, CommandRegistry } from "./registry";
import type { Shortcut } from "./shortcuts";

/** Views mark these: a terminal's element, and an open modal backdrop or overlay. */
export const TERMINAL_SELECTOR = "[data-terminal]";
export const MODAL_SELECTOR = "[data-modal]";

function matches(shortcut: Shortcut | undefined, chord: string, inTerminal: boolean, mac: boolean): boolean {
  if (!shortcut) return false;
  const keys = resolveChord(shortcut.keys, mac);
  const terminalKeys = shortcut.terminalKeys ? resolveChord(shortcut.terminalKeys, mac) : "";
  if (terminalKeys !== "" && terminalKeys === chord) return true;
  if (keys === "" || keys !== chord) return false;
  return !inTerminal || shortcut.terminalSafe === true || (mac && shortcut.terminalSafeMac === true);
}

/** The command a key press runs: the first in registry order whose chord it is. */
export function commandForPress(
  commands: readonly Command[],
  shortcutOf: (command: Command) => Shortcut | undefined,
  press: KeyPress,
  inTerminal: boolean,
  mac: boolean,
): Command | undefined {
  const chord = chordOfPress(press);
  const direct = commands.find((c) => matches(shortcutOf(c), chord, inTerminal, mac));
  if (direct || !mac || !press.metaKey) return direct;
  // On macOS, Command also stands in for Ctrl in chords that use Ctrl without Meta.
  const asCtrl = chordOfPress({ ...press, metaKey: false, ctrlKey: true });
  return commands.find((c) => {
    const shortcut = shortcutOf(c);
    const parsed = shortcut ? parseChord(resolveChord(shortcut.keys, mac)) : null;
    return parsed !== null && parsed.mods.has("Ctrl") && !parsed.mods.has("Meta") &&
      matches({ ...shortcut!, terminalKeys: undefined }, asCtrl, inTerminal, mac);
  });
}

/** One capture-phase key listener on the window that runs commands by their chords. */
export function installKeyDispatch(registry: CommandRegistry, isMac: () => boolean, win: Window = window): () => void {
  const listener = (event: KeyboardEvent) => {
    if (event.defaultPrevented || win.document.querySelector(MODAL_SELECTOR)) return;
    const focused = win.document.activeElement;
    const inTerminal = focused instanceof Element && focused.closest(TERMINAL_SELECTOR) !== null;
    const command = commandForPress(registry.records(), (c) => registry.shortcutOf(c), event, inTerminal, isMac());
    if (!command) return;
    event.preventDefault();
    event.stopPropagation();
    void registry.run(command.id).catch((error: unknown) => console.error(`command ${command.id} failed`, error));
  };
  win.addEventListener("keydown", listener, true);
  return () => win.removeEventListener("keydown", listener, true);
}
