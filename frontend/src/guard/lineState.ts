/*
 * The input gate's memory of a line besides the screen: the characters typed
 * for it, the earlier lines of an unfinished command, and which lines came
 * from a screened paste or an AI insertion.
 */

const isControl = (code: number) => code <= 0x1f || code === 0x7f;

/** The typed characters of the current line, while they can be replayed as text. */
export class ShadowLine {
  valid = true;
  text = "";

  reset(): void {
    this.valid = true;
    this.text = "";
  }

  onKey(data: string): void {
    if (data === "\x03" || data === "\x04") return this.reset();
    if (data === "\x7f" || data === "\b") {
      const points = Array.from(this.text);
      points.pop();
      this.text = points.join("");
      return;
    }
    for (const ch of data) {
      if (isControl(ch.codePointAt(0)!)) {
        this.valid = false;
        return;
      }
    }
    this.text += data;
  }
}

export type ContinuationKind = "quote" | "join" | null;

export function continuationKind(text: string): ContinuationKind {
  let quote: "'" | '"' | null = null;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quote === "'") {
      if (c === "'") quote = null;
    } else if (quote === '"') {
      if (c === "\\") i++;
      else if (c === '"') quote = null;
    } else if (c === "\\") i++;
    else if (c === "'" || c === '"') quote = c;
  }
  if (quote) return "quote";
  const trimmed = text.replace(/\s+$/, "");
  const slashes = /\\*$/.exec(trimmed)![0].length;
  if (slashes % 2 === 1 || trimmed.endsWith("||") || trimmed.endsWith("&&") || trimmed.endsWith("|")) return "join";
  return null;
}

/** Up to 8 lines of one command that went on past a line end. */
export class ContinuationBuffer {
  joined = "";
  count = 0;

  static readonly MAX_LINES = 8;

  combine(line: string): string {
    if (this.count === 0) return line;
    if (continuationKind(this.joined) === "quote") return `${this.joined}\n${line}`;
    return `${this.joined.replace(/\\\s*$/, "").replace(/\s+$/, "")} ${line}`;
  }

  commit(line: string): void {
    const combined = this.combine(line);
    if (continuationKind(combined) !== null && this.count < ContinuationBuffer.MAX_LINES) {
      this.joined = combined;
      this.count++;
    } else this.reset();
  }

  reset(): void {
    this.joined = "";
    this.count = 0;
  }
}

/** Line texts with the check they came from, for a minute, at most 100. */
export class CheckMemo {
  static readonly TTL_MS = 60_000;
  static readonly MAX = 100;
  private readonly map = new Map<string, { id: string; until: number }>();

  constructor(private readonly now: () => number = Date.now) {}

  remember(text: string, checkId: string): void {
    const key = text.trim();
    if (key === "") return;
    this.map.delete(key);
    this.map.set(key, { id: checkId, until: this.now() + CheckMemo.TTL_MS });
    this.prune();
  }

  rememberLines(text: string, checkId: string): void {
    for (const line of text.split(/\r\n|\r|\n/)) this.remember(line, checkId);
  }

  lookup(text: string): string | null {
    const key = text.trim();
    const entry = this.map.get(key);
    if (!entry) return null;
    if (entry.until <= this.now()) {
      this.map.delete(key);
      return null;
    }
    return entry.id;
  }

  private prune(): void {
    const now = this.now();
    for (const [key, entry] of this.map) if (entry.until <= now) this.map.delete(key);
    for (const key of this.map.keys()) {
      if (this.map.size <= CheckMemo.MAX) break;
      this.map.delete(key);
    }
  }
}
