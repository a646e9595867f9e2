/*
 * Reads the line the user is about to run off the terminal screen: the logical
 * line around the cursor (wrapped rows joined, even when a multiplexer redrew
 * them without wrap flags), without a right-aligned prompt or a greyed-out
 * suggestion after the cursor, cut at the end of the shell's prompt where that
 * is known.
 */
import type { LineMethod } from "./model";
import type { GateBuffer, GateCell, GateMarker, GateRow, GateTerm } from "./screen";

/** How far a logical line may reach from the cursor's row, so a reading stays bounded. */
const MAX_ROWS = 64;

interface Spot {
  readonly marker: GateMarker;
  readonly col: number;
}

interface Glyph {
  readonly ch: string;
  readonly y: number;
  readonly x: number;
  readonly colour: string;
  readonly dim: boolean;
}

export type Collected =
  | { readonly kind: "alt" }
  | { readonly kind: "empty" }
  | { readonly kind: "text"; readonly whole: string; readonly osc133: string | null; readonly origin: string | null };

export interface ChosenLine {
  readonly line: string;
  readonly method: LineMethod;
}

const blank = (ch: string) => ch === "" || ch === " ";
const GREY_PALETTE = /^p8$|^p24[0-9]$|^p23[2-9]$/;

/** Dark grey: the channels close together and none bright. */
function greyRgb(rgb: number): boolean {
  const r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return Math.max(r, g, b) - Math.min(r, g, b) <= 0x18 && Math.max(r, g, b) <= 0xa0;
}

function colourOf(cell: GateCell): string {
  if (cell.isFgPalette()) return `p${cell.getFgColor()}`;
  if (cell.isFgRGB()) return `r${cell.getFgColor().toString(16).padStart(6, "0")}`;
  return "d";
}

function looksSuggested(g: Glyph): boolean {
  if (g.dim || GREY_PALETTE.test(g.colour)) return true;
  return g.colour.startsWith("r") && greyRgb(parseInt(g.colour.slice(1), 16));
}

/** Whether row `y` goes on in row `y + 1`. */
export function continues(buffer: GateBuffer, cols: number, y: number): boolean {
  const row = buffer.getLine(y);
  const next = buffer.getLine(y + 1);
  if (!row || !next) return false;
  if (next.isWrapped) return true;
  const last = row.getCell(cols - 1)?.getChars() ?? "";
  if (!blank(last)) return true;
  const before = row.getCell(cols - 2);
  if (last === "" && before && before.getWidth() === 2) return true;
  // A wide character that did not fit: the last column stays empty, or a
  // multiplexer pads it with a blank, and the character starts the next row.
  const beforeFilled = !!before && (before.getWidth() === 0 || !blank(before.getChars()));
  return beforeFilled && next.getCell(0)?.getWidth() === 2;
}

function rowGlyphs(row: GateRow, y: number, cols: number, nextRow: GateRow | undefined): Glyph[] {
  const out: Glyph[] = [];
  for (let x = 0; x < cols; x++) {
    const cell = row.getCell(x);
    if (!cell) break;
    if (cell.getWidth() === 0) continue;
    const chars = cell.getChars();
    if (x === cols - 1 && blank(chars) && nextRow?.getCell(0)?.getWidth() === 2) continue;
    out.push({ ch: chars === "" ? " " : chars, y, x, colour: colourOf(cell), dim: cell.isDim() !== 0 });
  }
  return out;
}

const before = (g: Glyph, y: number, x: number) => g.y < y || (g.y === y && g.x < x);
const textFrom = (glyphs: readonly Glyph[], start: number) => glyphs.slice(start).map((g) => g.ch).join("").trim();

/**
 * Drops a right-aligned prompt at the end of the line: the text after the last
 * gap of two blanks or more, when it ends in the last columns and lies after
 * the cursor. True when nothing but blanks came before it.
 */
function cutRightPrompt(glyphs: Glyph[], cols: number, cursorIndex: number): boolean {
  const end = glyphs.length;
  if (end === 0) return false;
  let start = end;
  while (start > 0 && !(start >= 2 && blank(glyphs[start - 1]!.ch) && blank(glyphs[start - 2]!.ch))) start--;
  while (start < end && blank(glyphs[start]!.ch)) start++;
  const first = glyphs[start]!, last = glyphs[end - 1]!;
  if (last.x < cols - 3 || start < cursorIndex || first.y !== last.y) return false;
  let gap = start;
  while (gap > 0 && blank(glyphs[gap - 1]!.ch) && glyphs[gap - 1]!.y === first.y) gap--;
  if (gap === 0) {
    glyphs.length = 0;
    return true;
  }
  const prev = glyphs[gap - 1]!;
  if (prev.y !== first.y || start - gap < 2 || first.x - prev.x < 3) return false;
  glyphs.length = gap;
  return false;
}

function dropSuggestion(glyphs: Glyph[], cursorIndex: number): void {
  while (glyphs.length > cursorIndex && glyphs.length > 0) {
    const g = glyphs[glyphs.length - 1]!;
    if (!blank(g.ch) && !looksSuggested(g)) break;
    glyphs.pop();
  }
}

const REVERSE_SEARCH = /^\((?:failed )?(?:reverse-i-search|bck-i-search|i-search)\)`[^']*':\s?(.*)$/;

/** The prompt forms the gate recognises; the last group is the command. */
export const PROMPT_PATTERNS: readonly RegExp[] = [
  /^(?:\([^)]*\) )?[\w.-]+@([\w.-]+)[: ][^\n]*?[$#%] (.+)$/,
  /^\[[^\]\s@]+@([^\]\s]+)[^\]]*\][$#%] (.+)$/,
  /^PS [^>\n]*> (.+)$/,
  /^[A-Za-z]:\\[^>\n]*>(.+)$/,
  /^(?:\([^)]*\) )?(?:[~/\w.@:[\]-]{1,60})?[$#>] (.+)$/,
  /^(?:\([^)]*\) )?(?:[~/@][~/\w.@:[\]-]{0,59})?% (.+)$/,
];

export function splitPrompt(text: string): string | null {
  for (const pattern of PROMPT_PATTERNS) {
    const m = pattern.exec(text);
    if (m) return m[m.length - 1]!;
  }
  return null;
}

const SECRET_PROMPT =
  /(pass(word|phrase|code|wd)|암호|비밀\s?번호|패스워드|\bpin\b|\botp\b|verification code|인증\s?(코드|번호)|token|secret|\bmfa\b|\b2fa\b)[^\n]*[:：]\s*$/i;

export const isSecretPrompt = (text: string) => SECRET_PROMPT.test(text);

export function chooseLine(c: Extract<Collected, { kind: "text" }>): ChosenLine {
  const search = REVERSE_SEARCH.exec(c.whole.trim());
  if (search) return { line: search[1]!.trim(), method: "prompt" };
  if (c.osc133 !== null) return { line: c.osc133, method: "osc133" };
  if (c.origin !== null) return { line: c.origin, method: "origin" };
  const after = splitPrompt(c.whole);
  if (after !== null) return { line: after.trim(), method: "prompt" };
  return { line: c.whole, method: "whole" };
}

export class TypedLineReader {
  private origin: Spot | null = null;
  private oscB: Spot | null = null;
  lineOpen = false;
  lastEnter = 0;
  typeAhead = false;
  lastOutput = 0;
  originStale = false;

  constructor(private readonly term: GateTerm, private readonly now: () => number = Date.now) {}

  private spotAtCursor(): Spot | null {
    const marker = this.term.registerMarker(0);
    return marker ? { marker, col: this.term.buffer.active.cursorX } : null;
  }

  private static drop(spot: Spot | null): null {
    spot?.marker.dispose();
    return null;
  }

  /**
   * A line ends with Enter or Ctrl+C. Ctrl+L redraws and Ctrl+D deletes a
   * character, and both leave the shell's line as it was, so they keep it open:
   * an Enter after them is still checked.
   */
  onKey(data: string): void {
    if (data === "\r" || data === "\n" || data === "\x03") {
      this.lineOpen = false;
      this.origin = TypedLineReader.drop(this.origin);
      this.lastEnter = this.now();
      return;
    }
    if (this.lineOpen) return;
    this.lineOpen = true;
    const now = this.now();
    this.typeAhead = this.lastEnter > 0 && (this.lastOutput < this.lastEnter || now - this.lastOutput < 60);
    this.origin = TypedLineReader.drop(this.origin);
    this.originStale = false;
    if (!this.typeAhead) this.origin = this.spotAtCursor();
  }

  noteOsc133(payload: string): void {
    const kind = payload.split(";")[0];
    if (kind === "B") {
      TypedLineReader.drop(this.oscB);
      this.oscB = this.spotAtCursor();
    } else if (kind === "C") {
      this.oscB = TypedLineReader.drop(this.oscB);
    }
  }

  collect(): Collected {
    const buffer = this.term.buffer.active;
    if (buffer.type === "alternate") return { kind: "alt" };
    if (!this.lineOpen) return { kind: "empty" };
    const cols = this.term.cols;
    const cy = buffer.baseY + buffer.cursorY;
    let top = cy, bottom = cy;
    while (top > 0 && cy - top < MAX_ROWS && continues(buffer, cols, top - 1)) top--;
    while (bottom - cy < MAX_ROWS && continues(buffer, cols, bottom)) bottom++;

    let originRow: number | null = null;
    const o = this.origin;
    if (o && !o.marker.isDisposed && o.marker.line >= 0) {
      let usable = o.marker.line <= cy && o.marker.line >= top;
      for (let y = o.marker.line; usable && y < cy; y++) usable = continues(buffer, cols, y);
      if (usable) originRow = o.marker.line;
      else this.originStale = true;
    }

    const glyphs: Glyph[] = [];
    for (let y = top; y <= bottom; y++) {
      const row = buffer.getLine(y);
      if (row) glyphs.push(...rowGlyphs(row, y, cols, buffer.getLine(y + 1)));
    }
    while (glyphs.length > 0 && blank(glyphs[glyphs.length - 1]!.ch)) glyphs.pop();
    let cursorIndex = glyphs.findIndex((g) => !before(g, cy, buffer.cursorX));
    if (cursorIndex < 0) cursorIndex = glyphs.length;
    if (cutRightPrompt(glyphs, cols, cursorIndex)) return { kind: "text", whole: "", osc133: null, origin: null };
    dropSuggestion(glyphs, cursorIndex);
    while (glyphs.length > 0 && blank(glyphs[glyphs.length - 1]!.ch)) glyphs.pop();

    const startAt = (spot: Spot) => {
      const i = glyphs.findIndex((g) => !before(g, spot.marker.line, spot.col));
      return i < 0 ? glyphs.length : i;
    };
    const b = this.oscB;
    const oscInLine = b && !b.marker.isDisposed && b.marker.line >= top && b.marker.line <= bottom;
    return {
      kind: "text",
      whole: textFrom(glyphs, 0),
      osc133: oscInLine ? textFrom(glyphs, startAt(b)) : null,
      origin: originRow !== null && o ? textFrom(glyphs, startAt(o)) : null,
    };
  }

  dispose(): void {
    this.origin = TypedLineReader.drop(this.origin);
    this.oscB = TypedLineReader.drop(this.oscB);
  }
}
