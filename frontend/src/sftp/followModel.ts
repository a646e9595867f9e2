/*
 * Following a terminal's working folder: what the exec probe and the prompt
 * say, which folder that gives, and when repeated failures pause the probing.
 */

export interface ExecAnswer {
  readonly path: string | null;
  readonly kind: string;
  readonly climbed: boolean;
  readonly reason?: string;
}

export interface PromptFacts {
  readonly path: string | null;
  readonly host: string | null;
  readonly user: string | null;
  readonly root: boolean;
  readonly windows: boolean;
}

export type FollowStatus = "ok" | "guess" | "paused";

export interface Decision {
  readonly path: string | null;
  readonly status: FollowStatus;
  readonly reasonKey: string;
  readonly reasonArgs?: Readonly<Record<string, string>>;
  readonly rootGuess?: boolean;
  readonly outerShell?: boolean;
  /** A failure reason that counts towards pausing. */
  readonly failure?: string;
}

const K = "sftp.sftpSidebarModel.";
const FAILURE_REASONS = ["exec-refused", "windows", "ambiguous", "no-shell", "timeout", "other"];

const firstLabel = (host: string) => host.split(".")[0].toLowerCase();

export function hostMatches(promptHost: string, ownHosts: readonly string[]): boolean {
  const label = firstLabel(promptHost);
  return ownHosts.some((h) => h !== "" && firstLabel(h) === label);
}

export function isWindowsHome(home: string | null | undefined): boolean {
  return typeof home === "string" && /^\/[A-Za-z]:/.test(home);
}

export interface DecideInput {
  readonly windowsServer: boolean;
  readonly exec: ExecAnswer | null;
  readonly prompt: PromptFacts | null;
  readonly ownHosts: readonly string[];
}

export function decide({ windowsServer, exec, prompt, ownHosts }: DecideInput): Decision {
  // A prompt counts when it is of this server: same Windows flag, and its host matches or is absent.
  const otherHost = prompt && prompt.host && !hostMatches(prompt.host, ownHosts) ? prompt.host : null;
  const usable = prompt && prompt.windows === windowsServer && !otherHost && prompt.path ? prompt : null;
  const fromPrompt = (): Decision | null => (usable ? { path: usable.path, status: "guess", reasonKey: `${K}promptRead` } : null);
  const other = (): Decision | null => (otherHost ? { path: null, status: "paused", reasonKey: `${K}otherServer`, reasonArgs: { host: otherHost } } : null);

  if (windowsServer) return fromPrompt() ?? { path: null, status: "paused", reasonKey: `${K}windowsNoPrompt` };
  const kind = exec?.kind ?? "";
  if (exec && kind === "ssh") return fromPrompt() ?? other() ?? { path: null, status: "paused", reasonKey: `${K}nestedSsh` };
  if (exec && kind === "screen") return usable ? { path: usable.path, status: "guess", reasonKey: `${K}screenPrompt` } : { path: null, status: "paused", reasonKey: `${K}screenNoPath` };
  if (exec && kind === "tmuxc") return usable ? { path: usable.path, status: "guess", reasonKey: `${K}tmuxPrompt` } : { path: null, status: "paused", reasonKey: `${K}tmuxFailed` };
  if (exec && kind === "sudo" && exec.climbed && usable?.root) return { path: usable.path, status: "guess", reasonKey: `${K}rootPrompt`, rootGuess: true };
  if (exec?.path) {
    if (kind === "sudo") return { path: exec.path, status: "ok", reasonKey: exec.climbed ? `${K}rootOuter` : `${K}shellRead`, outerShell: exec.climbed };
    if (kind === "tmux") return { path: exec.path, status: "ok", reasonKey: `${K}tmuxRead` };
    return { path: exec.path, status: "ok", reasonKey: `${K}shellRead` };
  }
  const p = fromPrompt() ?? other();
  if (p) return p;
  const reason = exec?.reason && FAILURE_REASONS.includes(exec.reason) ? exec.reason : "other";
  return {
    path: null, status: "paused", reasonKey: `${K}fail.${reason.replace(/-(\w)/g, (_m, c: string) => c.toUpperCase())}`,
    ...(reason !== "exec-refused" && reason !== "windows" ? { failure: reason } : {}),
  };
}

export interface FailureRecord {
  readonly reason: string;
  readonly count: number;
  readonly pausedUntil: number;
}

export const PAUSE_AFTER = 3;
export const PAUSE_MS = 30_000;

/** Counts a failure of a probe timed from Enter; the third of one reason pauses for 30 s. */
export function countFailure(record: FailureRecord | null, reason: string, now: number): FailureRecord {
  const count = record && record.reason === reason ? record.count + 1 : 1;
  return { reason, count, pausedUntil: count >= PAUSE_AFTER ? now + PAUSE_MS : 0 };
}

export const isPaused = (record: FailureRecord | null, now: number) => record !== null && record.pausedUntil > now;

/** The folder as the pane takes it: absolute, no NUL, no trailing slashes ("/" kept). */
export function normaliseFollowed(path: string): string | null {
  if (!path.startsWith("/") || path.includes("\0")) return null;
  const trimmed = path.replace(/\/+$/, "");
  return trimmed === "" ? "/" : trimmed;
}

/** Where a side panel downloads. */
export function downloadTarget(localOpen: boolean, localPath: string | null, lastDir: string | null, downloads: string | null): string | null {
  if (localOpen && localPath) return localPath;
  return lastDir || downloads || null;
}
