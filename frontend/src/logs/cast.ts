/*
 * Reading a recording file (asciicast version 2) for the player and the
 * command list. The file is outside input: every line is checked, bad event
 * lines are counted and skipped, times never go back.
 */

export interface CastEvent {
  readonly t: number;
  readonly kind: string;
  readonly data: string;
}

export interface ParsedCast {
  readonly width: number;
  readonly height: number;
  readonly timestamp?: number;
  readonly title?: string;
  readonly program?: Readonly<Record<string, unknown>>;
  readonly events: readonly CastEvent[];
  readonly unreadable: number;
  readonly duration: number;
}

/** A failure to read the file, as a message key. */
export class CastError extends Error {
  constructor(readonly key: "common.cast.headerUnreadable" | "common.cast.unsupportedFormat") {
    super(key);
  }
}

const MAX_SIZE = 1000;

function dimension(value: unknown, fallback: number): number {
  const n = Math.floor(typeof value === "string" && value.trim() !== "" ? Number(value) : typeof value === "number" ? value : NaN);
  return Number.isFinite(n) && n >= 1 ? Math.min(n, MAX_SIZE) : fallback;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** Parses the text "logs:readRecording" gave; throws `CastError` for a header it cannot use. */
export function parseCast(text: string): ParsedCast {
  const lines = text.split("\n");
  let header: unknown;
  try {
    header = JSON.parse(lines[0] ?? "");
  } catch {
    throw new CastError("common.cast.headerUnreadable");
  }
  if (!isObject(header) || header.version !== 2) throw new CastError("common.cast.unsupportedFormat");
  const events: CastEvent[] = [];
  let unreadable = 0;
  let latest = 0;
  for (let i = 1; i < lines.length; i++) {
    const line = lines[i]!;
    if (line.trim() === "") continue;
    let value: unknown;
    try {
      value = JSON.parse(line);
    } catch {
      unreadable++;
      continue;
    }
    if (!Array.isArray(value) || typeof value[0] !== "number" || !Number.isFinite(value[0]) || value[0] < 0 || typeof value[1] !== "string" || typeof value[2] !== "string") {
      unreadable++;
      continue;
    }
    latest = Math.max(latest, value[0]);
    events.push({ t: latest, kind: value[1], data: value[2] });
  }
  const program = [header["x-varnhelm"], header["x-quorbel"]].find(isObject);
  return {
    width: dimension(header.width, 80),
    height: dimension(header.height, 24),
    ...(typeof header.timestamp === "number" ? { timestamp: header.timestamp } : {}),
    ...(typeof header.title === "string" ? { title: header.title } : {}),
    ...(program ? { program } : {}),
    events,
    unreadable,
    duration: latest,
  };
}

/** Columns and rows of resize data, when it is a valid size. */
export function validSize(data: string): { cols: number; rows: number } | null {
  const m = /^(\d{1,4})x(\d{1,4})$/.exec(data);
  if (!m) return null;
  const cols = Number(m[1]);
  const rows = Number(m[2]);
  return cols >= 1 && cols <= MAX_SIZE && rows >= 1 && rows <= MAX_SIZE ? { cols, rows } : null;
}

/** The reader cut the file here (also the marker of older versions). */
export const isTruncation = (data: string) => data === "varnhelm:truncated" || data.includes("여기까지만");

/** A write failure stopped the recording here: nothing after it was saved. */
export const isCut = (data: string) => data === "varnhelm:cut";

/** The size limit in MB of a size-limit marker, or null. */
export function sizeLimitMb(data: string): number | null {
  const m = /^varnhelm:size-limit:(\d+)$/.exec(data) ?? /기록 크기 제한\((\d+)MB\)/.exec(data);
  return m ? Number(m[1]) : null;
}

export const REDACTION_MARKERS = ["[redacted-input]", "[입력 가림]"] as const;
export const hasRedaction = (text: string) => REDACTION_MARKERS.some((m) => text.includes(m));

/** Whole minutes and seconds, both at least two digits; minutes do not wrap at 60. */
export function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, "0")}:${String(s % 60).padStart(2, "0")}`;
}

const ARROWS: Readonly<Record<string, string>> = { A: "\u2191", B: "\u2193", C: "\u2192", D: "\u2190" };

/** Typed keys made visible: Enter, Backspace, Tab and the arrows as symbols, other controls in caret notation. */
export function visibleKeys(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    const code = ch.charCodeAt(0);
    if (ch === "\x1b" && text[i + 1] === "[" && ARROWS[text[i + 2] ?? ""]) {
      out += ARROWS[text[i + 2]!];
      i += 2;
    } else if (ch === "\r" || ch === "\n") out += "\u23ce";
    else if (code === 0x7f) out += "\u232b";
    else if (ch === "\t") out += "\u21e5";
    else if (code < 0x20) out += `^${String.fromCharCode(code + 64)}`;
    else out += ch;
  }
  return out;
}

const STRIP_CHARS = 600;

/** The pieces of the last 600 characters of recorded input, split at the redaction markers. */
export function inputPieces(recorded: string): string[] {
  const tail = recorded.slice(-STRIP_CHARS);
  return tail.split(/\[redacted-input\]|\[입력 가림\]/).map(visibleKeys);
}
