/* A saved scrollback: its text, and the file name offered for it (the server's name made safe, and the local time). */
import type { IBuffer } from "@xterm/xterm";

const two = (n: number) => String(n).padStart(2, "0");

export function scrollbackFileName(serverName: string | undefined, at: Date): string {
  const safe = (serverName || "terminal")
    .replace(/[\\/:*?"<>|\u0000-\u001f\u007f]+/g, "_")
    .replace(/\s+/g, "_")
    .replace(/_+/g, "_")
    .replace(/^_+|_+$/g, "");
  const base = Array.from(safe).slice(0, 60).join("") || "terminal";
  const date = `${at.getFullYear()}${two(at.getMonth() + 1)}${two(at.getDate())}`;
  const time = `${two(at.getHours())}${two(at.getMinutes())}${two(at.getSeconds())}`;
  return `${base}_${date}_${time}.txt`;
}

/**
 * The whole buffer as text: the connection splash left out, wrapped rows
 * joined, trailing empty lines dropped, a final line feed.
 */
export function scrollbackText(buffer: IBuffer, splash: (y: number) => boolean): string {
  const lines: string[] = [];
  for (let y = 0; y < buffer.length; y++) {
    const row = buffer.getLine(y);
    if (!row || splash(y)) continue;
    const text = row.translateToString(true);
    if (row.isWrapped && lines.length > 0) lines[lines.length - 1] += text;
    else lines.push(text);
  }
  while (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines.length === 0 ? "" : `${lines.join("\n")}\n`;
}
