/*
 * The control sequences remote programs send besides text: the current folder
 * (OSC 7, OSC 9;9), desktop notifications (OSC 9, 99, 777), shell-integration
 * markers (OSC 133) and clipboard writes (OSC 52). Every payload comes from the
 * server, so each parser bounds what it keeps and drops what does not parse.
 */

export type NoticeKind = "osc9" | "osc99" | "osc777" | "bell" | "longdone" | "longfail";
export interface Notice {
  readonly kind: NoticeKind;
  readonly text: string;
}

export const NOTICE_TEXT_MAX = 1000;
const INVISIBLE = /[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u202a-\u202e\u2066-\u2069\ufeff]+/g;

/** Notification text as shown: control and invisible format characters become spaces, cut to 1000 code points. */
export function cleanNoticeText(raw: string): string {
  const spaced = raw.replace(INVISIBLE, " ").replace(/\s+/g, " ").trim();
  const points = Array.from(spaced);
  return points.length <= NOTICE_TEXT_MAX ? spaced : points.slice(0, NOTICE_TEXT_MAX).join("").trim();
}

/** OSC 7 "file://host/path": the percent-decoded path, or null. */
export function folderFromOsc7(payload: string): string | null {
  const match = /^file:\/\/[^/]*(\/.*)$/s.exec(payload);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]!);
  } catch {
    return null;
  }
}

/** A Windows drive path in the "/C:/dir" form the file browser uses. */
export function windowsFolder(letter: string, rest: string): string {
  const tail = rest.replace(/\\/g, "/").replace(/\/+$/, "");
  return `/${letter.toUpperCase()}:${tail.startsWith("/") ? "" : "/"}${tail}`;
}

export type Osc9 = { readonly folder: string } | { readonly notice: Notice } | null;

export function parseOsc9(payload: string): Osc9 {
  const drive = /^9;"?([A-Za-z]):(.*?)"?$/s.exec(payload);
  if (drive) return { folder: windowsFolder(drive[1]!, drive[2]!) };
  if (/^\d+;/.test(payload)) return null;
  const text = cleanNoticeText(payload);
  return text === "" ? null : { notice: { kind: "osc9", text } };
}

const joinParts = (title: string, body: string) => [title, body].filter((p) => p !== "").join(" — ");

/** OSC 777: only "notify;title;body" counts, and an empty one still notifies. */
export function parseOsc777(payload: string): Notice | null {
  const [first, title = "", ...body] = payload.split(";");
  if (first !== "notify") return null;
  return { kind: "osc777", text: joinParts(cleanNoticeText(title), cleanNoticeText(body.join(";"))) };
}

export const OSC99_OPEN_MAX = 8;
export const OSC99_PART_MAX = 4096;
const OSC99_ID_MAX = 64;

function decodeBase64(data: string): Uint8Array | null {
  const compact = data.replace(/\s+/g, "");
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(compact) || compact.length % 4 === 1) return null;
  try {
    const binary = atob(compact);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return null;
  }
}

/** Puts chunked OSC 99 notifications together; a notification is given when its last chunk arrives. */
export class NotificationAssembler {
  private readonly open = new Map<string, { title: string; body: string }>();

  feed(payload: string): Notice | null {
    const cut = payload.indexOf(";");
    const meta = cut < 0 ? payload : payload.slice(0, cut);
    let data = cut < 0 ? "" : payload.slice(cut + 1);
    const fields = new Map<string, string>();
    for (const pair of meta.split(":")) {
      const eq = pair.indexOf("=");
      if (eq > 0) fields.set(pair.slice(0, eq), pair.slice(eq + 1));
    }
    const id = (fields.get("i") ?? "").slice(0, OSC99_ID_MAX);
    if (fields.get("e") === "1") {
      const bytes = decodeBase64(data);
      if (!bytes) {
        this.open.delete(id);
        return null;
      }
      data = new TextDecoder("utf-8").decode(bytes);
    }
    let entry = this.open.get(id);
    if (!entry) {
      if (this.open.size >= OSC99_OPEN_MAX) this.open.delete(this.open.keys().next().value!);
      entry = { title: "", body: "" };
      this.open.set(id, entry);
    }
    const part = fields.get("p") ?? "title";
    if ((part === "title" || part === "body") && entry[part].length + data.length <= OSC99_PART_MAX) entry[part] += data;
    if (fields.get("d") === "0") return null;
    this.open.delete(id);
    const text = joinParts(cleanNoticeText(entry.title), cleanNoticeText(entry.body));
    return text === "" ? null : { kind: "osc99", text };
  }
}

/**
 * OSC 133 markers: whether a command is running, and how long it ran. A
 * command that ran at least `thresholdSec` (0 = never) gives a notice.
 */
export class CommandTracker {
  running = false;
  private startedAt: number | null = null;

  constructor(private readonly now: () => number = Date.now) {}

  reset(): void {
    this.running = false;
    this.startedAt = null;
  }

  feed(payload: string, thresholdSec: number): Notice | null {
    const mark = payload[0];
    if (mark === "C") {
      this.running = true;
      this.startedAt = this.now();
      return null;
    }
    if (mark === "A") {
      this.running = false;
      this.startedAt = null;
      return null;
    }
    if (mark !== "D") return null;
    this.running = false;
    const started = this.startedAt;
    this.startedAt = null;
    if (started === null || thresholdSec <= 0 || (this.now() - started) / 1000 < thresholdSec) return null;
    const code = /^D;(-?\d+)/.exec(payload);
    const failed = code !== null && Number(code[1]) !== 0;
    return { kind: failed ? "longfail" : "longdone", text: "" };
  }
}

export const OSC52_MAX_BYTES = 1_048_576;

/** An OSC 52 clipboard write: the decoded text and its size, or null for reads, malformed or oversized requests. */
export function parseOsc52(payload: string): { text: string; bytes: number } | null {
  const cut = payload.indexOf(";");
  if (cut < 0) return null;
  const data = payload.slice(cut + 1).trim();
  if (data === "?" || !/^[A-Za-z0-9+/]*={0,2}$/.test(data) || data.length % 4 === 1) return null;
  const padding = data.length - data.replace(/=+$/, "").length;
  const bytes = Math.floor((data.length * 3) / 4) - padding;
  if (bytes > OSC52_MAX_BYTES) return null;
  const decoded = decodeBase64(data);
  if (!decoded) return null;
  return { text: new TextDecoder("utf-8").decode(decoded), bytes };
}
