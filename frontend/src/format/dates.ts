import { displayLanguage, localeTag } from "./displayLanguage";

/** A date object, or anything the Date constructor takes (epoch ms, ISO text). */
export type TimeInput = Date | number | string;

const toDate = (time: TimeInput) => (time instanceof Date ? time : new Date(time));
const pad2 = (n: number) => String(n).padStart(2, "0");
const ymd = (y: number, m: number, d: number, sep: string) =>
  `${String(y).padStart(4, "0")}${sep}${pad2(m)}${sep}${pad2(d)}`;

/** HH:MM, or HH:MM:SS with the seconds flag (local time). */
export function fmtClock(time: TimeInput, seconds = false): string {
  const d = toDate(time);
  const hm = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  return seconds ? `${hm}:${pad2(d.getSeconds())}` : hm;
}

/** YYYY-MM-DD (local time). */
export function fmtDate(time: TimeInput): string {
  const d = toDate(time);
  return ymd(d.getFullYear(), d.getMonth() + 1, d.getDate(), "-");
}

export function fmtDateTime(time: TimeInput, seconds = false): string {
  return `${fmtDate(time)} ${fmtClock(time, seconds)}`;
}

export function fmtLocaleDate(time: TimeInput): string {
  return toDate(time).toLocaleDateString(localeTag());
}

export function fmtLocaleDateTime(time: TimeInput): string {
  return toDate(time).toLocaleString(localeTag());
}

const STAMP = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(\.\d+)?/;

/** "2024-05-01T10:20:30.123+09:00" → "2024-05-01 10:20:30", or with `fraction` "… 10:20:30.123"; other texts unchanged. */
export function fmtStamp(text: string, fraction = false): string {
  const m = STAMP.exec(text);
  return m ? `${m[1]} ${m[2]}${fraction ? (m[3] ?? "") : ""}` : text;
}

/** "Jan 5" / "1월 5일", with the time flag followed by the clock. */
export function fmtMonthDay(time: TimeInput, withTime = false): string {
  const d = toDate(time);
  if (displayLanguage() === "ko") {
    const day = `${d.getMonth() + 1}월 ${d.getDate()}일`;
    return withTime ? `${day} ${fmtClock(d)}` : day;
  }
  const day = d.toLocaleDateString("en-US", { month: "short", day: "numeric" });
  return withTime ? `${day}, ${fmtClock(d)}` : day;
}

/** MM-DD, with the time flag followed by the clock. */
export function fmtShortDate(time: TimeInput, withTime = false): string {
  const d = toDate(time);
  const day = `${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
  return withTime ? `${day} ${fmtClock(d)}` : day;
}

/** YYYYMMDD_HHMMSS, for file names. */
export function fmtFileStamp(time: TimeInput, separator = "_"): string {
  const d = toDate(time);
  const clock = `${pad2(d.getHours())}${pad2(d.getMinutes())}${pad2(d.getSeconds())}`;
  return `${ymd(d.getFullYear(), d.getMonth() + 1, d.getDate(), "")}${separator}${clock}`;
}

/** A time told relative to now: the clock today, the day this year, else the date. */
export function fmtWhen(
  time: TimeInput | null | undefined,
  now: TimeInput = new Date(),
  short = false,
): string {
  if (time === null || time === undefined || time === "") return "";
  const d = toDate(time);
  const n = toDate(now);
  if (d.getFullYear() === n.getFullYear()) {
    if (d.getMonth() === n.getMonth() && d.getDate() === n.getDate()) {
      if (short) return fmtClock(d);
      return `${displayLanguage() === "ko" ? "오늘" : "Today"} ${fmtClock(d)}`;
    }
    return short ? fmtShortDate(d) : fmtMonthDay(d);
  }
  return fmtDate(d);
}

const AGO = {
  ko: { now: "방금", min: "분 전", hr: "시간 전", day: "일 전" },
  en: { now: "just now", min: " min ago", hr: " hr ago", day: " d ago" },
};

/** "floor" counts whole units; "round" rounds and turns to a date after 30 days. */
export type AgoMode = "floor" | "round";

/** Time from start to end as "5 min ago" / "5분 전". */
export function fmtAgo(start: TimeInput, end: TimeInput, mode: AgoMode = "floor"): string {
  const words = AGO[displayLanguage()];
  const ms = toDate(end).getTime() - toDate(start).getTime();
  if (mode === "floor") {
    const minutes = Math.floor(ms / 60000);
    if (minutes < 1) return words.now;
    if (minutes < 60) return `${minutes}${words.min}`;
    const hours = Math.floor(minutes / 60);
    if (hours < 24) return `${hours}${words.hr}`;
    return `${Math.floor(hours / 24)}${words.day}`;
  }
  const seconds = Math.max(0, Math.round(ms / 1000));
  if (seconds < 45) return words.now;
  if (seconds < 3600) return `${Math.max(1, Math.round(seconds / 60))}${words.min}`;
  if (seconds < 86400) return `${Math.round(seconds / 3600)}${words.hr}`;
  if (seconds < 2592000) return `${Math.round(seconds / 86400)}${words.day}`;
  const d = toDate(start);
  return ymd(d.getUTCFullYear(), d.getUTCMonth() + 1, d.getUTCDate(), "-");
}
