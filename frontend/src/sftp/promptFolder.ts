/*
 * The folder a shell prompt shows, for following a terminal whose folder the
 * exec probe cannot read. The line comes off the screen, so anything a remote
 * program printed can be in it: control sequences are stripped, only absolute
 * or home-relative paths count, and the result is only ever listed, never typed.
 */
import type { PromptFacts } from "./followModel";
import { windowsFolder } from "../terminal/osc";

const MAX_LINE = 4096;

// CSI (parameters, intermediates, final byte), OSC up to BEL or ESC "\" (or the
// end of the line), charset selection, keypad modes.
const SEQUENCES = /\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\|$)|\x1b[()]./g;
const KEYPAD = /\x1b[=>]/g;
const CONTROLS = /[\x00-\x1f\x7f-\x9f]/g;

/** The prompt line without control sequences, control characters and trailing white space; null when nothing is left. */
export function cleanPromptLine(raw: string): string | null {
  const line = raw.slice(0, MAX_LINE).replace(SEQUENCES, "").replace(KEYPAD, "").replace(CONTROLS, "").replace(/\u00a0/g, " ").trimEnd();
  return line === "" ? null : line;
}

const NAME = "[A-Za-z0-9._-]+";
const END = "(?=\\s|$)";
// Each form starts at a word edge, so "x(ann@web" does not read as user "x(ann".
const EDGE = "(?:^|[^A-Za-z0-9._-])";

// "PS C:\dir>" or "C:\dir>".
const WINDOWS = /^(?:PS )?([A-Za-z]):(\\[^<>|?*"]*)>(?:\s|$)/;
// "[ann@web1 ~/src]$"
const BRACKETED = new RegExp(`\\[(${NAME})@(${NAME})\\s+([^\\]]+)\\]([#$])${END}`);
// "ann@web1:~/src$", "web1:/etc#" (the shortest path before the sign)
const COLON = new RegExp(`${EDGE}(?:(${NAME})@)?(${NAME}):([/~].*?)([#$])${END}`);
// "ann@web1 ~/src %", "ann@web1 /var/log>"
const SPACED = new RegExp(`${EDGE}(${NAME})@(${NAME})\\s+([/~]\\S*(?: \\S+)*?)\\s*([%#$>])${END}`);
// "➜  ~/src"
const ARROW = /➜\s+(\S+)(?=\s|$)/;

interface Match {
  readonly user: string | null;
  readonly host: string | null;
  readonly path: string;
  readonly sign: string;
}

function firstForm(line: string): Match | null {
  let m = BRACKETED.exec(line);
  if (m) return { user: m[1]!, host: m[2]!, path: m[3]!, sign: m[4]! };
  m = COLON.exec(line);
  if (m) return { user: m[1] ?? null, host: m[2]!, path: m[3]!, sign: m[4]! };
  m = SPACED.exec(line);
  if (m) return { user: m[1]!, host: m[2]!, path: m[3]!, sign: m[4]! };
  m = ARROW.exec(line);
  if (m) return { user: null, host: null, path: m[1]!, sign: "" };
  return null;
}

// Shells that shorten a path to its initials ("~/s/project>") do not show where they are.
function abbreviated(path: string): boolean {
  const parts = path.split("/").filter((p) => p !== "");
  return parts.length >= 3 && parts.slice(0, -1).some((p) => [...p].length === 1);
}

const trimSlashes = (path: string) => path.replace(/\/+$/, "") || "/";

/** An absolute path, or one under the home folder, as the file browser lists it; null for anything else. */
function resolvePath(path: string, home: string | null): string | null {
  if (path.startsWith("/")) return trimSlashes(path);
  if (path !== "~" && !path.startsWith("~/")) return null;
  if (!home?.startsWith("/")) return null;
  return trimSlashes(home.replace(/\/+$/, "") + path.slice(1));
}

/** What the prompt line says about the shell: its folder (against the SFTP home), host and user. */
export function parsePromptFolder(raw: string, home: string | null): PromptFacts | null {
  const line = cleanPromptLine(raw);
  if (line === null) return null;
  const win = WINDOWS.exec(line);
  if (win) return { path: windowsFolder(win[1]!, win[2]!), host: null, user: null, root: false, windows: true };
  const m = firstForm(line);
  if (!m) return null;
  const path = m.sign === ">" && abbreviated(m.path) ? null : resolvePath(m.path, home);
  return { path, host: m.host, user: m.user, root: m.user === "root" || m.sign === "#", windows: false };
}

/** A key for what a prompt gave, so a paused follow notices a changed prompt. */
export const promptKey = (facts: PromptFacts | null) => (facts?.path ? `${facts.path}\n${facts.host ?? ""}\n${facts.user ?? ""}` : null);
