/* The window's write-error notices: at most one per source, in the order they last arrived. */

export interface WriteErrorNotice {
  readonly source: string;
  readonly dir: string;
  readonly message: string;
  readonly at: number;
}

export function readNotice(value: unknown): WriteErrorNotice | null {
  if (typeof value !== "object" || value === null) return null;
  const n = value as Record<string, unknown>;
  if (typeof n.source !== "string") return null;
  return {
    source: n.source,
    dir: typeof n.dir === "string" ? n.dir : "",
    message: typeof n.message === "string" ? n.message : "",
    at: typeof n.at === "number" ? n.at : 0,
  };
}

/** A newer notice of a source replaces the older one and goes to the end. */
export const withNotice = (list: readonly WriteErrorNotice[], notice: WriteErrorNotice) =>
  [...list.filter((n) => n.source !== notice.source), notice];

/** Whether audit events are being lost now: a standing notice until the log writes again. */
export interface AuditWriteState {
  readonly failing: boolean;
  readonly since: number | null;
  readonly dir: string;
  readonly message: string;
}

export function readAuditState(value: unknown): AuditWriteState | null {
  if (typeof value !== "object" || value === null) return null;
  const s = value as Record<string, unknown>;
  if (typeof s.failing !== "boolean") return null;
  return {
    failing: s.failing,
    since: typeof s.since === "number" ? s.since : null,
    dir: typeof s.dir === "string" ? s.dir : "",
    message: typeof s.message === "string" ? s.message : "",
  };
}

export const TITLE_KEYS: Readonly<Record<string, string>> = {
  audit: "shell.app.auditLogFailed",
  syslog: "shell.app.syslogFailed",
};
export const titleKey = (source: string) => TITLE_KEYS[source] ?? "shell.app.recordingSaveFailed";
