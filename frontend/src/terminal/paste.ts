/*
 * What a paste sends and whether it asks first. Text that carries its own
 * bracketed-paste markers could end the paste mode early and run the rest as
 * typed commands, so every marker is removed before anything else.
 */

export interface PasteSettings {
  readonly pasteConfirm: "always" | "prod" | "off";
  readonly pasteLargeBytes: number;
  readonly pasteNormalizeNewlines: boolean;
  readonly pasteTrim: boolean;
}

export type Eol = "\r" | "\n" | "\r\n";

export interface PastePlan {
  readonly text: string;
  readonly lineCount: number;
  readonly bytes: number;
  readonly preview: readonly string[];
  readonly multiLine: boolean;
  readonly large: boolean;
  readonly needsDialog: boolean;
  readonly sourceEols: { readonly crlf: number; readonly lf: number; readonly cr: number };
  readonly sendEol: Eol;
}

const MARKERS = /\x1b\[20[01]~/g;
const PREVIEW_LINES = 5;
const PREVIEW_WIDTH = 160;

export function stripPasteMarkers(text: string): string {
  let out = text;
  for (let before = ""; before !== out; ) {
    before = out;
    out = out.replace(MARKERS, "");
  }
  return out;
}

/** A control character as its Unicode control picture (U+2400 block; DEL as U+2421). */
export function controlPicture(ch: string): string {
  const code = ch.charCodeAt(0);
  if (code < 0x20) return String.fromCharCode(0x2400 + code);
  if (code === 0x7f) return "\u2421";
  return ch;
}

export function countEols(text: string): { crlf: number; lf: number; cr: number } {
  let crlf = 0, lf = 0, cr = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === "\r") {
      if (text[i + 1] === "\n") {
        crlf++;
        i++;
      } else cr++;
    } else if (c === "\n") lf++;
  }
  return { crlf, lf, cr };
}

export const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;

/** The plan of a paste, or null when nothing is left to send. */
export function pastePlan(raw: string, settings: PasteSettings, production: boolean): PastePlan | null {
  let text = stripPasteMarkers(raw);
  if (settings.pasteTrim) text = text.trim();
  const sourceEols = countEols(text);
  if (settings.pasteNormalizeNewlines) text = text.replace(/\r\n|\n/g, "\r");
  if (text === "") return null;
  const { crlf, lf, cr } = sourceEols;
  const sendEol: Eol = settings.pasteNormalizeNewlines ? "\r"
    : crlf > 0 && crlf >= lf && crlf >= cr ? "\r\n"
    : cr > lf ? "\r" : "\n";
  const lines = text.split(/\r\n|\r|\n/);
  const hasBreak = lines.length > 1;
  if (hasBreak && lines[lines.length - 1] === "") lines.pop();
  const multiLine = settings.pasteConfirm !== "off" && (settings.pasteConfirm !== "prod" || production) && hasBreak;
  const bytes = utf8Bytes(text);
  const large = settings.pasteLargeBytes > 0 && bytes >= settings.pasteLargeBytes;
  const preview = lines.slice(0, PREVIEW_LINES).map((line) =>
    Array.from(line.slice(0, PREVIEW_WIDTH)).map(controlPicture).join(""),
  );
  return {
    text, lineCount: lines.length, bytes, preview, multiLine, large, needsDialog: multiLine || large, sourceEols, sendEol,
  };
}

/** The number of control characters other than line breaks and tabs. */
export function controlCount(text: string): number {
  let n = 0;
  for (const ch of text) {
    const c = ch.charCodeAt(0);
    if ((c < 0x20 && ch !== "\r" && ch !== "\n" && ch !== "\t") || c === 0x7f) n++;
  }
  return n;
}

/** An edited text is sent with its line breaks as the plan's send ending. */
export const withSendEol = (text: string, eol: Eol) => text.replace(/\r\n|\r|\n/g, eol);

export const joinLines = (text: string) => text.split(/\r\n|\r|\n/).filter((l) => l !== "").join(" ");
export const withoutTrailingBreak = (text: string) => text.replace(/(?:\r\n|\r|\n)$/, "");

export const SYMBOL_LINES_MAX = 2000;

/** Each line with its ending and its control characters as pictures, at most 2000 lines, and how many more there are. */
export function symbolLines(text: string): { lines: { text: string; eol: string }[]; more: number } {
  const parts = text.split(/(\r\n|\r|\n)/);
  const lines: { text: string; eol: string }[] = [];
  for (let i = 0; i < parts.length; i += 2) {
    const body = parts[i]!;
    const eol = parts[i + 1] ?? "";
    if (body === "" && eol === "" && i > 0) continue;
    lines.push({ text: Array.from(body).map(controlPicture).join(""), eol: eol === "\r\n" ? "CRLF" : eol === "\r" ? "CR" : eol === "\n" ? "LF" : "" });
  }
  return { lines: lines.slice(0, SYMBOL_LINES_MAX), more: Math.max(0, lines.length - SYMBOL_LINES_MAX) };
}
