/*
 * Path rules of the file panes. Local paths may be Windows paths (stored
 * favourites written on Windows), remote paths are POSIX texts; the pane only
 * needs to tell them apart by their separator.
 */

const BARE_DRIVE = /^[A-Za-z]:$/;
const DRIVE_ROOT = /^[A-Za-z]:[\\/]?$/;

export function separatorOf(path: string): "/" | "\\" {
  if (BARE_DRIVE.test(path)) return "\\";
  return path.includes("\\") && !path.includes("/") ? "\\" : "/";
}

export function joinPath(dir: string, name: string): string {
  const sep = separatorOf(dir);
  return dir.endsWith(sep) ? `${dir}${name}` : `${dir}${sep}${name}`;
}

/** The folder above, or null at "/" and at a drive root. */
export function parentPath(path: string): string | null {
  if (path === "/" || path === "" || DRIVE_ROOT.test(path)) return null;
  const sep = separatorOf(path);
  const trimmed = path.length > 1 && path.endsWith(sep) ? path.slice(0, -1) : path;
  const at = trimmed.lastIndexOf(sep);
  if (at < 0) return null;
  const head = trimmed.slice(0, at);
  if (head === "") return "/";
  if (BARE_DRIVE.test(head)) return `${head}\\`;
  return head;
}

export function baseName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, "");
  return trimmed.slice(Math.max(trimmed.lastIndexOf("/"), trimmed.lastIndexOf("\\")) + 1);
}

/** A remote path of a Windows server as its SFTP server shows it: /C:/... */
export function isWindowsDrivePath(path: string): boolean {
  return /^\/[A-Za-z]:(\/|$)/.test(path);
}

/** Paths compared for moves: without trailing separators, drive or backslash paths case-insensitively. */
export function comparablePath(path: string): string {
  let p = path.replace(/[/\\]+$/, "");
  if (p === "") p = "/";
  if (/^[A-Za-z]:/.test(p) || /^\/[A-Za-z]:/.test(p) || p.includes("\\")) p = p.replace(/\\/g, "/").toLowerCase();
  return p;
}
