/*
 * The RDP viewer's input messages (a type byte and big-endian fields each,
 * any number joined into one send) and the small rules that turn browser
 * events into them.
 */

import { concatBytes } from "../ipc/remoteWire";

export type InputMessage =
  | { readonly t: "move"; readonly x: number; readonly y: number }
  | { readonly t: "button"; readonly button: number; readonly down: boolean }
  | { readonly t: "wheel"; readonly vertical: boolean; readonly delta: number }
  | { readonly t: "key"; readonly code: string; readonly down: boolean }
  | { readonly t: "char"; readonly cp: number; readonly down: boolean }
  | { readonly t: "releaseAll" }
  | { readonly t: "locks"; readonly state: number }
  | { readonly t: "resync" }
  | { readonly t: "resize"; readonly width: number; readonly height: number; readonly scale: number }
  | { readonly t: "clipboard"; readonly text: string }
  | { readonly t: "audio"; readonly on: boolean };

/** Messages that carry the user's own input, timed by the speed panel. */
export const isUserInput = (m: InputMessage) => m.t === "button" || m.t === "wheel" || m.t === "key" || m.t === "char";

const encoder = new TextEncoder();

/** One buffer with every message in order. */
export function encodeInput(messages: readonly InputMessage[]): Uint8Array {
  const parts: Uint8Array[] = [];
  for (const m of messages) {
    switch (m.t) {
      case "move": {
        const b = new Uint8Array(5);
        const v = new DataView(b.buffer);
        b[0] = 1;
        v.setUint16(1, m.x);
        v.setUint16(3, m.y);
        parts.push(b);
        break;
      }
      case "button":
        parts.push(Uint8Array.of(2, m.button, m.down ? 1 : 0));
        break;
      case "wheel": {
        const b = new Uint8Array(4);
        b[0] = 3;
        b[1] = m.vertical ? 1 : 0;
        new DataView(b.buffer).setInt16(2, m.delta);
        parts.push(b);
        break;
      }
      case "key": {
        const name = encoder.encode(m.code);
        const b = new Uint8Array(3 + name.length);
        b[0] = 4;
        b[1] = m.down ? 1 : 0;
        b[2] = name.length;
        b.set(name, 3);
        parts.push(b);
        break;
      }
      case "char": {
        const b = new Uint8Array(6);
        b[0] = 5;
        b[1] = m.down ? 1 : 0;
        new DataView(b.buffer).setUint32(2, m.cp);
        parts.push(b);
        break;
      }
      case "releaseAll":
        parts.push(Uint8Array.of(6));
        break;
      case "locks":
        parts.push(Uint8Array.of(7, m.state));
        break;
      case "resync":
        parts.push(Uint8Array.of(8));
        break;
      case "resize": {
        const b = new Uint8Array(7);
        const v = new DataView(b.buffer);
        b[0] = 9;
        v.setUint16(1, m.width);
        v.setUint16(3, m.height);
        v.setUint16(5, m.scale);
        parts.push(b);
        break;
      }
      case "clipboard": {
        const text = encoder.encode(m.text);
        const b = new Uint8Array(5 + text.length);
        b[0] = 10;
        new DataView(b.buffer).setUint32(1, text.length);
        b.set(text, 5);
        parts.push(b);
        break;
      }
      case "audio":
        parts.push(Uint8Array.of(11, m.on ? 1 : 0));
        break;
    }
  }
  return concatBytes(parts);
}

/** A physical key code name the server takes: 1 to 255 printable ASCII characters, no blank. */
export function sendableCode(code: string): boolean {
  return code.length >= 1 && code.length <= 255 && code !== "Unidentified" && /^[\x21-\x7e]+$/.test(code);
}

const WHEEL_UNIT = [1.2, 40, 360];

/** A wheel delta as the server's signed 16-bit amount; 0 is not sent. Vertical amounts are inverted. */
export function wheelAmount(delta: number, deltaMode: number, vertical: boolean): number {
  const scaled = Math.round(delta * (WHEEL_UNIT[deltaMode] ?? 1.2) * (vertical ? -1 : 1));
  return Math.min(32767, Math.max(-32768, scaled)) || 0;
}

export function lockState(e: { getModifierState(key: string): boolean }): number {
  return (e.getModifierState("ScrollLock") ? 1 : 0) + (e.getModifierState("NumLock") ? 2 : 0) + (e.getModifierState("CapsLock") ? 4 : 0);
}

/** Browser pointer buttons as the server numbers them (left, middle, right, back, forward). */
export function buttonOf(browserButton: number): number | null {
  return browserButton >= 0 && browserButton <= 4 ? browserButton : null;
}

export interface Box {
  readonly left: number;
  readonly top: number;
  readonly width: number;
  readonly height: number;
}

const clamp = (v: number, hi: number) => Math.min(Math.max(v, 0), Math.max(hi - 1, 0));

/** A page position inside a shown box, in the coordinates of a remote area of the given size. */
export function mapToRemote(px: number, py: number, box: Box, remoteW: number, remoteH: number): { x: number; y: number } {
  if (box.width <= 0 || box.height <= 0 || remoteW <= 0 || remoteH <= 0) return { x: 0, y: 0 };
  return {
    x: clamp(Math.floor(((px - box.left) * remoteW) / box.width), remoteW),
    y: clamp(Math.floor(((py - box.top) * remoteH) / box.height), remoteH),
  };
}

/** With several monitors: the nearest monitor canvas (first on a tie), offset by its position. */
export function mapToMonitors(
  px: number,
  py: number,
  tiles: readonly { readonly box: Box; readonly x: number; readonly y: number; readonly w: number; readonly h: number }[],
): { x: number; y: number } {
  let best = -1;
  let bestDistance = Infinity;
  tiles.forEach((t, i) => {
    const dx = Math.max(t.box.left - px, 0, px - (t.box.left + t.box.width));
    const dy = Math.max(t.box.top - py, 0, py - (t.box.top + t.box.height));
    const d = dx * dx + dy * dy;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  });
  const tile = tiles[best];
  if (!tile) return { x: 0, y: 0 };
  const inside = mapToRemote(px, py, tile.box, tile.w, tile.h);
  return { x: inside.x + tile.x, y: inside.y + tile.y };
}

export interface SendKeys {
  readonly id: string;
  /** A catalogue key, or the label itself. */
  readonly label: string;
  readonly codes: readonly string[];
}

export const SEND_KEYS: readonly SendKeys[] = [
  { id: "cad", label: "Ctrl+Alt+Del", codes: ["ControlLeft", "AltLeft", "Delete"] },
  { id: "win", label: "remote.rdpInput.sendKeyWin", codes: ["MetaLeft"] },
  { id: "win-d", label: "remote.rdpInput.sendKeyWinD", codes: ["MetaLeft", "KeyD"] },
  { id: "win-l", label: "remote.rdpInput.sendKeyWinL", codes: ["MetaLeft", "KeyL"] },
  { id: "alt-tab", label: "Alt+Tab", codes: ["AltLeft", "Tab"] },
  { id: "alt-f4", label: "Alt+F4", codes: ["AltLeft", "F4"] },
  { id: "ctrl-esc", label: "remote.rdpInput.sendKeyCtrlEsc", codes: ["ControlLeft", "Escape"] },
  { id: "esc", label: "Esc", codes: ["Escape"] },
  { id: "prtsc", label: "Print Screen", codes: ["PrintScreen"] },
];

/** Presses in order, then releases in reverse order. */
export function sendKeysMessages(codes: readonly string[]): InputMessage[] {
  return [
    ...codes.map((code): InputMessage => ({ t: "key", code, down: true })),
    ...[...codes].reverse().map((code): InputMessage => ({ t: "key", code, down: false })),
  ];
}

/** A text as character press and release pairs, leaving out controls, DEL and lone surrogates. */
export function charMessages(text: string): InputMessage[] {
  const out: InputMessage[] = [];
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    if (cp < 32 || cp === 127 || (cp >= 0xd800 && cp <= 0xdfff)) continue;
    out.push({ t: "char", cp, down: true }, { t: "char", cp, down: false });
  }
  return out;
}

const IME_CODES = new Set([
  "Lang1", "Lang2", "Lang3", "Lang4", "Lang5", "HangulMode", "HanjaMode", "KanaMode", "Convert", "NonConvert", "Process",
]);

export interface KeyLike {
  readonly key: string;
  readonly code: string;
  readonly keyCode?: number;
  readonly isComposing?: boolean;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
  readonly altKey: boolean;
  getModifierState(key: string): boolean;
}

/** How the local input-method mode treats a key press: left alone, typed text, or a key code. */
export function classifyLocalKey(e: KeyLike): "ignore" | "text" | "key" {
  if (e.isComposing || e.keyCode === 229 || e.key === "Process") return "ignore";
  if (IME_CODES.has(e.code) || e.key === "HangulMode" || e.key === "HanjaMode") return "ignore";
  const single = [...e.key].length === 1;
  const altGr = e.getModifierState("AltGraph");
  if (!single || e.ctrlKey || e.metaKey || (e.altKey && !altGr)) return "key";
  return "text";
}

/** The browser's repetition of a just-committed text: within 50 ms and with a character outside ASCII. */
export function isEchoOfCommit(data: string, commit: { text: string; at: number } | null, now: number): boolean {
  return commit !== null && data === commit.text && now - commit.at <= 50 && /[^\x00-\x7f]/.test(data);
}
