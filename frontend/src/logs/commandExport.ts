/* Copy and export forms of a command list: CSV, plain text and the suggested file name. */
import type { CommandItem } from "./commandExtract";

const two = (n: number) => String(n).padStart(2, "0");

/** The local wall-clock moment of an item: the recording's start (ms) plus its seconds, to the millisecond. */
const momentOf = (startedAt: number, t: number) => new Date(Math.round(startedAt + t * 1000));

export const wallClock = (startedAt: number, t: number) => {
  const d = momentOf(startedAt, t);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
};

export const localDate = (d: Date) => `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;

/** Hours, minutes and seconds of elapsed time, two digits each. */
export function elapsed(t: number): string {
  const s = Math.max(0, Math.floor(t));
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}`;
}

/** A command on one line: each line break with the white space around it as " ↵ ". */
export const oneLine = (text: string) => text.replace(/\s*\n\s*/g, " \u21b5 ");

function csvField(value: string): string {
  return /["\r\n,]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

/** A spreadsheet must not read a command as a formula. */
const inertCommand = (text: string) => (/^[=+\-@\t\r]/.test(text) ? `'${text}` : text);

export interface ExportContext {
  readonly startedAt: number;
  readonly serverName: string;
  readonly host: string;
  /** The six column titles in the current language. */
  readonly headers: readonly string[];
}

export function commandsCsv(items: readonly CommandItem[], cx: ExportContext): string {
  const rows = [cx.headers.map(csvField).join(",")];
  for (const item of items) {
    const d = momentOf(cx.startedAt, item.t);
    rows.push([
      `${localDate(d)} ${wallClock(cx.startedAt, item.t)}`,
      elapsed(item.t),
      inertCommand(item.text),
      item.exit !== undefined ? String(item.exit) : "",
      cx.serverName,
      cx.host,
    ].map(csvField).join(","));
  }
  return `\ufeff${rows.map((r) => `${r}\r\n`).join("")}`;
}

export function commandsText(items: readonly CommandItem[], startedAt: number): string {
  const lines = items.map((i) => `${wallClock(startedAt, i.t)}\t${oneLine(i.text)}`);
  return lines.length > 0 ? `${lines.join("\n")}\n` : "";
}

export function exportFileName(serverName: string, startedAt: number, format: "csv" | "txt"): string {
  const name = serverName.replace(/[\\/:*?"<>|\s]+/g, "_").replace(/^_+|_+$/g, "") || "server";
  const d = new Date(startedAt);
  const stamp = `${d.getFullYear()}${two(d.getMonth() + 1)}${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}`;
  return `${name}_${stamp}_commands.${format}`;
}
