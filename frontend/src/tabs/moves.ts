import { translate } from "../i18n";
import { readSummary } from "../serial/model";
import type { TabKind, TabRecord } from "./tab";

/** A move token from the page address: 1 to 64 letters, digits, "_" or "-". */
export function claimToken(search: string): string | null {
  const token = new URLSearchParams(search).get("claim");
  return token !== null && /^[A-Za-z0-9_-]{1,64}$/.test(token) ? token : null;
}

/** Why the tab cannot move to another window (a message key), or null. */
export function moveRefusal(tab: TabRecord, unsaved: boolean): string | null {
  const fixed = kindRefusal(tab);
  if (fixed) return fixed;
  if (tab.kind === "terminal" || tab.kind === "remote") {
    if (tab.state === "connecting") return "tabs.windowModel.moveBlockConnecting";
    if (!tab.sessionId || tab.state !== "connected") return "tabs.windowModel.moveBlockEnded";
  }
  if (unsaved && (tab.kind === "settings" || tab.kind === "theme" || tab.kind === "diff")) return "tabs.windowModel.moveBlockUnsaved";
  return null;
}

/** The refusal that holds for the tab's kind whatever its state: its menu offers no move at all. */
export function kindRefusal(tab: TabRecord): string | null {
  if (tab.kind === "terminal" && tab.transport === "localpty") return "tabs.windowModel.moveBlockLocalPty";
  if (tab.kind === "terminal" && tab.transport === "localshell") return "tabs.windowModel.moveBlockLocalShell";
  if (tab.kind === "import") return "tabs.windowModel.moveBlockImport";
  return null;
}

/** The tab descriptor that travels with a moved tab. */
export function tabDescriptor(tab: TabRecord, size?: { cols: number; rows: number }): Record<string, unknown> {
  const extra: Record<string, unknown> = {};
  for (const key of ["playInfo", "diff", "compare", "batch", "serial"] as const) if (tab[key] !== undefined) extra[key] = tab[key];
  if (tab.kind === "remote") extra.protocol = tab.protocol ?? "vnc";
  if (tab.transport) extra.transport = tab.transport;
  if (tab.sftpIds && tab.sftpIds.length > 0) extra.sftpIds = [...tab.sftpIds];
  return {
    kind: tab.kind,
    title: tab.title,
    serverId: tab.serverId,
    ...(tab.sessionId ? { sessionId: tab.sessionId } : {}),
    ...(tab.sftpId ? { sftpId: tab.sftpId } : {}),
    ...(tab.cwd ? { cwd: tab.cwd } : {}),
    ...(tab.recording ? { recording: true } : {}),
    ...(size ? { size } : {}),
    ...(tab.startPaths ? { paths: tab.startPaths } : {}),
    extra,
  };
}

const READY_KINDS: ReadonlySet<TabKind> = new Set(["logs", "help", "player", "import", "batch", "settings", "theme"]);
const KINDS: ReadonlySet<string> = new Set([
  "terminal", "sftp", "remote", "compare", "diff", "batch", "player", "logs", "theme", "help", "import", "settings",
]);

export interface ClaimAnswer {
  readonly desc: Record<string, unknown>;
  readonly snapshot: unknown;
  readonly lastSeq: unknown;
  readonly clientX: unknown;
  readonly clientY: unknown;
}

export function readClaim(value: unknown): ClaimAnswer | null {
  if (typeof value !== "object" || value === null) return null;
  const { desc } = value as { desc?: unknown };
  if (typeof desc !== "object" || desc === null || !KINDS.has((desc as { kind?: unknown }).kind as string)) return null;
  return value as ClaimAnswer;
}

/** Rebuilds a moved tab from its descriptor, with a new id. */
export function tabFromClaim(claim: ClaimAnswer, id: string): TabRecord {
  const d = claim.desc;
  const kind = d.kind as TabKind;
  const extra = (typeof d.extra === "object" && d.extra !== null ? d.extra : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : undefined);
  const sessionId = text(d.sessionId);
  const size = d.size as { cols?: number; rows?: number } | undefined;
  const tab: Record<string, unknown> = {
    id,
    kind,
    serverId: text(d.serverId) ?? "",
    title: text(d.title) ?? "",
    state: READY_KINDS.has(kind) ? "connected" : "connecting",
    ...(sessionId ? { sessionId } : {}),
    ...(text(d.sftpId) ? { sftpId: d.sftpId } : {}),
    ...(text(d.cwd) ? { cwd: d.cwd } : {}),
    ...(d.recording === true ? { recording: true } : {}),
    ...(d.paths ? { startPaths: d.paths } : {}),
  };
  for (const key of ["playInfo", "diff", "compare", "batch", "serial"]) if (extra[key] !== undefined) tab[key] = extra[key];
  if (kind === "remote" && extra.protocol === "rdp") tab.protocol = "rdp";
  if (extra.transport === "serial") tab.transport = "serial";
  if (Array.isArray(extra.sftpIds)) tab.sftpIds = extra.sftpIds.filter((s) => typeof s === "string");
  if (kind === "terminal" && sessionId) {
    const resume = typeof claim.lastSeq === "number" && claim.snapshot !== null && claim.snapshot !== undefined;
    tab.restore = { sessionId, snapshot: claim.snapshot ?? null, fromSeq: resume ? (claim.lastSeq as number) + 1 : null, size: size ?? null };
  }
  return tab as unknown as TabRecord;
}

/** A live session that this window's previous page left behind. */
export interface OrphanRow {
  readonly sessionId?: unknown;
  readonly serverId?: unknown;
  readonly title?: unknown;
  readonly state?: unknown;
  readonly owner?: unknown;
  readonly orphanOf?: unknown;
  readonly recording?: unknown;
  readonly cols?: unknown;
  readonly rows?: unknown;
  readonly protocol?: unknown;
  readonly port?: unknown;
  readonly summary?: unknown;
}

export type OrphanSource = "ssh" | "serial" | "remote";

function orphanOf(row: OrphanRow, label: string, source: OrphanSource): boolean {
  if (row.orphanOf !== label || row.owner != null || typeof row.sessionId !== "string") return false;
  if (source === "ssh") return row.state === "connecting" || row.state === "connected";
  if (source === "remote") return row.state === "connecting" || row.state === "connected" || row.state === "reconnecting";
  return row.state !== "closed";
}

/** Tabs for the sessions orphaned by this window's reload. */
export function orphanTabs(rows: unknown, label: string, source: OrphanSource, newId: () => string, serverName: (id: string) => string | undefined): TabRecord[] {
  if (!Array.isArray(rows)) return [];
  return (rows as OrphanRow[]).filter((r) => typeof r === "object" && r !== null && orphanOf(r, label, source)).map((r) => {
    const serverId = typeof r.serverId === "string" ? r.serverId : "";
    const summary = typeof r.summary === "string" ? r.summary : "";
    // A quick serial session is named by its line settings and keeps them for its notices and the save offer.
    const quickSerial = source === "serial" && serverId === "";
    // A server deleted meanwhile: the name the session was started with.
    const named = typeof r.title === "string" && r.title !== "" ? r.title : null;
    const title = serverName(serverId) ?? (quickSerial && summary ? summary
      : named ?? (source === "remote" ? translate("remote.view.regionLabel") : serverId));
    const sessionId = r.sessionId as string;
    const size = typeof r.cols === "number" && typeof r.rows === "number" ? { cols: r.cols, rows: r.rows } : null;
    const common = { id: newId(), serverId, title, state: "connecting" as const, sessionId };
    if (source === "remote") {
      return { ...common, kind: "remote" as const, ...(r.protocol === "rdp" ? { protocol: "rdp" as const } : {}) };
    }
    return {
      ...common,
      kind: "terminal" as const,
      ...(source === "serial" ? { transport: "serial" as const } : {}),
      ...(quickSerial ? { serial: { port: typeof r.port === "string" ? r.port : "", ...readSummary(summary) } } : {}),
      ...(r.recording === true ? { recording: true } : {}),
      restore: { sessionId, snapshot: null, fromSeq: null, size },
    };
  });
}
