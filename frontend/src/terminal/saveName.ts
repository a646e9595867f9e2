/* The file name offered for a saved scrollback: the server's name made safe, and the local time. */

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
