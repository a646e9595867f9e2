import { translate } from "../i18n";
import { duplicateNumbers, shownTitle } from "../panes/layout";
import type { TabRecord } from "../tabs/tab";
import { isLive } from "../tabs/tab";

/** A transfer-queue entry as the close confirmation reads it. */
export interface TransferEntry {
  readonly id?: string;
  readonly state?: string;
  readonly sftpId?: string;
  readonly sourceSftpId?: string;
  readonly serverName?: string;
  readonly size?: number;
  readonly transferred?: number;
  readonly localPath?: string;
  readonly remotePath?: string;
}

/** What a terminal view reports about the program running in it. */
export interface BusyState {
  readonly alternate: boolean;
  readonly title?: string;
  readonly recentOutput: boolean;
}

export interface TransferWork {
  readonly count: number;
  readonly names: readonly string[];
  readonly more: number;
  readonly percent: number | null;
}

export interface SessionWork {
  readonly transfers: TransferWork;
  readonly recording: boolean;
  readonly alternate: boolean;
  readonly title?: string;
  readonly recentOutput: boolean;
  readonly agent: boolean;
}

export interface SessionSummary {
  readonly tabId: string;
  readonly name: string;
  readonly kind: "terminal" | "sftp" | "remote";
  readonly serial?: true;
  readonly localShell?: true;
  readonly protocol?: "vnc" | "rdp";
  readonly agent?: true;
  readonly environment?: string;
  readonly sessionId?: string;
  readonly work: SessionWork;
  readonly windowTitle?: string;
}

export interface CloseSummary {
  readonly sessions: readonly SessionSummary[];
  readonly transfers: number;
  readonly tunnels?: number;
  readonly unanswered?: readonly string[];
}

export interface SummaryServer {
  readonly name?: string;
  readonly environment?: string;
}

export interface SummaryInput {
  /** Every tab of the window, in strip order. */
  readonly tabs: readonly TabRecord[];
  /** The tabs being closed. */
  readonly ids: readonly string[];
  readonly transfers: readonly TransferEntry[];
  readonly server: (id: string) => SummaryServer | undefined;
  readonly busy: (tabId: string) => BusyState | undefined;
}

const isActiveTransfer = (t: TransferEntry) => t.state === "queued" || t.state === "running";

function sftpIdsOf(tab: TabRecord): string[] {
  return [tab.sftpId, ...(tab.sftpIds ?? [])].filter((id): id is string => typeof id === "string" && id !== "");
}

const lastComponent = (path: string) => path.split(/[\\/]/).filter((p) => p !== "").pop() ?? path;

function transferWork(list: readonly TransferEntry[]): TransferWork {
  const names = list.slice(0, 3).map((t) => lastComponent(t.localPath || t.remotePath || ""));
  const size = list.reduce((n, t) => n + (typeof t.size === "number" ? t.size : 0), 0);
  const done = list.reduce((n, t) => n + (typeof t.transferred === "number" ? t.transferred : 0), 0);
  return { count: list.length, names, more: Math.max(0, list.length - 3), percent: size === 0 ? null : Math.round((done / size) * 100) };
}

const isAgentTab = (tab: TabRecord) => tab.kind === "terminal" && tab.transport === "localpty";

/** The sessions and transfers that closing the given tabs cuts off. */
export function summarize(input: SummaryInput): CloseSummary {
  const closing = new Set(input.ids);
  const set = input.tabs.filter((t) => closing.has(t.id));
  const remaining = input.tabs.filter((t) => !closing.has(t.id));
  const remainingSftp = new Set(remaining.flatMap(sftpIdsOf));
  const active = input.transfers.filter(isActiveTransfer);
  const numbers = duplicateNumbers(input.tabs);
  const all = new Set<TransferEntry>();
  const firstTerminalOf = new Set<string>();
  const perTab = new Map<string, TransferEntry[]>();
  for (const tab of set) {
    const ids = new Set(sftpIdsOf(tab));
    const own = active.filter((t) => (t.sftpId !== undefined && ids.has(t.sftpId)) || (t.sourceSftpId !== undefined && ids.has(t.sourceSftpId)));
    const serverName = tab.serverId ? input.server(tab.serverId)?.name : undefined;
    if (tab.kind === "terminal" && serverName && !firstTerminalOf.has(tab.serverId)) {
      firstTerminalOf.add(tab.serverId);
      const sameServerRemains = remaining.some((r) => r.kind === "terminal" && r.serverId === tab.serverId);
      if (!sameServerRemains) {
        for (const t of active) {
          const orphaned = t.sftpId === undefined || !remainingSftp.has(t.sftpId);
          if (t.serverName === serverName && orphaned && !own.includes(t)) own.push(t);
        }
      }
    }
    perTab.set(tab.id, own);
    for (const t of own) all.add(t);
  }
  const sessions: SessionSummary[] = [];
  for (const tab of set) {
    if ((tab.kind !== "terminal" && tab.kind !== "sftp" && tab.kind !== "remote") || !isLive(tab)) continue;
    const server = tab.serverId ? input.server(tab.serverId) : undefined;
    const busy = input.busy(tab.id);
    const agent = isAgentTab(tab);
    sessions.push({
      tabId: tab.id,
      // A server deleted meanwhile leaves the name the tab had, not its bare id.
      name: shownTitle(server?.name || tab.title || tab.serverId, numbers.get(tab.id)),
      kind: tab.kind,
      ...(tab.transport === "serial" ? { serial: true as const } : {}),
      ...(tab.transport === "localshell" ? { localShell: true as const } : {}),
      ...(tab.kind === "remote" ? { protocol: tab.protocol ?? ("vnc" as const) } : {}),
      ...(agent ? { agent: true as const } : {}),
      ...(server?.environment ? { environment: server.environment } : {}),
      ...(tab.sessionId ? { sessionId: tab.sessionId } : {}),
      work: {
        transfers: transferWork(perTab.get(tab.id) ?? []),
        recording: tab.recording === true,
        alternate: busy?.alternate === true,
        ...(busy?.alternate && busy.title ? { title: busy.title } : {}),
        recentOutput: busy?.recentOutput === true,
        agent,
      },
    });
  }
  return { sessions, transfers: all.size };
}

/** The kinds a close question counts apart, in the order it names them, with their counting texts. */
const COUNT_KEYS = {
  ssh: "common.closeConfirmDialog.countSsh",
  sftp: "common.closeConfirmDialog.countSftp",
  localShell: "common.closeConfirmDialog.countLocalShell",
  serial: "common.closeConfirmDialog.countSerial",
  agent: "common.closeConfirmDialog.countAgent",
  vnc: "common.closeConfirmDialog.countVnc",
  rdp: "common.closeConfirmDialog.countRdp",
} as const;
type CountedKind = keyof typeof COUNT_KEYS;

function countedKind(s: SessionSummary): CountedKind {
  if (s.kind === "remote") return s.protocol === "rdp" ? "rdp" : "vnc";
  if (s.kind === "sftp") return "sftp";
  if (s.serial) return "serial";
  if (s.localShell) return "localShell";
  if (s.agent) return "agent";
  return "ssh";
}

/** "2 SSH sessions, 1 serial connection": each kind of session under its own name. */
export function sessionCounts(sessions: readonly SessionSummary[]): string {
  const counts = new Map<CountedKind, number>();
  for (const s of sessions) counts.set(countedKind(s), (counts.get(countedKind(s)) ?? 0) + 1);
  return (Object.keys(COUNT_KEYS) as CountedKind[]).filter((k) => counts.has(k))
    .map((k) => translate(COUNT_KEYS[k], { count: counts.get(k)! }))
    .join(translate("common.closeConfirmDialog.countSeparator"));
}

export const isBusy = (s: SessionSummary) =>
  s.work.transfers.count > 0 || s.work.alternate || s.work.recentOutput || s.work.agent;

/** The `ui` settings that decide whether closing asks; each counts as on unless it is false. */
export interface CloseSettings {
  readonly confirmCloseConnected?: unknown;
  readonly confirmCloseMany?: unknown;
  readonly confirmCloseBusy?: unknown;
  readonly closeCheckRemote?: unknown;
}

/** Whether closing tabs with this summary asks first. */
export function closeAsks(summary: CloseSummary, ui: CloseSettings): boolean {
  if (summary.sessions.length === 0) return false;
  if (ui.confirmCloseBusy !== false && summary.sessions.some(isBusy)) return true;
  if (summary.sessions.some((s) => s.kind === "terminal")) {
    return summary.sessions.length === 1 ? ui.confirmCloseConnected !== false : ui.confirmCloseMany !== false;
  }
  return false;
}

/** The name of another window in the close dialog. */
export function otherWindowName(title: string | undefined): string {
  const name = (title ?? "").replace(/^Varnhelm(?: — )?/, "").trim();
  return translate("shell.app.detachedWindowName", { name: name || translate("shell.app.tabFallbackName") });
}

export interface SummaryReply {
  readonly window: string;
  readonly summary: CloseSummary | null;
}

function readSummary(value: unknown): CloseSummary | null {
  if (typeof value !== "object" || value === null) return null;
  const s = value as { sessions?: unknown; transfers?: unknown };
  return {
    sessions: Array.isArray(s.sessions) ? (s.sessions as SessionSummary[]) : [],
    transfers: typeof s.transfers === "number" ? s.transfers : 0,
  };
}

/** The replies of "app:closeSummaries" as the merge reads them. */
export function readReplies(value: unknown): SummaryReply[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((r): r is { window: string; summary?: unknown } => typeof r === "object" && r !== null && typeof r.window === "string")
    .map((r) => ({ window: r.window, summary: r.summary == null ? null : readSummary(r.summary) }));
}

/** This window's summary merged with the other windows' replies, for quitting. */
export function mergeSummaries(
  own: CloseSummary, replies: readonly SummaryReply[], titleOf: (label: string) => string | undefined,
): CloseSummary {
  const answered = replies.filter((r) => r.summary !== null && r.summary.sessions.length > 0);
  const unanswered = replies.filter((r) => r.summary === null).map((r) => otherWindowName(titleOf(r.window)));
  const extra = unanswered.length > 0 ? { unanswered } : {};
  if (answered.length === 0) return { ...own, ...extra };
  const sessions = [
    ...own.sessions.map((s) => ({ ...s, windowTitle: translate("tabs.tabClose.mainWindow") })),
    ...answered.flatMap((r) => r.summary!.sessions.map((s) => ({ ...s, windowTitle: otherWindowName(titleOf(r.window)) }))),
  ];
  const transfers = own.transfers + answered.reduce((n, r) => n + r.summary!.transfers, 0);
  return { ...own, sessions, transfers, ...extra };
}

const SHELLS = new Set(["sh", "bash", "zsh", "fish", "dash", "ksh", "csh", "tcsh", "ash", "-sh", "-bash", "-zsh", "-fish"]);

export interface RemoteProcess {
  readonly stat?: string;
  readonly command?: string;
  readonly elapsed?: string;
}

/** The foreground programs of a remote shell, without the shells themselves. */
export function foregroundPrograms(list: unknown): RemoteProcess[] {
  if (!Array.isArray(list)) return [];
  return list.filter((p): p is RemoteProcess => {
    if (typeof p !== "object" || p === null) return false;
    const { stat, command } = p as RemoteProcess;
    if (typeof stat !== "string" || !stat.includes("+") || typeof command !== "string") return false;
    const word = command.trim().split(/\s+/)[0] ?? "";
    return !SHELLS.has(word.slice(word.lastIndexOf("/") + 1));
  });
}

const ELAPSED = /^(?:(?:(\d+)-)?(\d+):)?(\d+):(\d+)$/;

/** A process's running time as "[[days-]hours:]minutes:seconds" in words. */
export function formatElapsed(text: string): string {
  const trimmed = text.trim();
  const match = ELAPSED.exec(trimmed);
  if (!match) return trimmed;
  const [d, h, mi, se] = [match[1], match[2], match[3], match[4]].map((v) => (v === undefined ? 0 : Number(v))) as [number, number, number, number];
  const parts: string[] = [];
  if (d) parts.push(translate("tabs.tabClose.elapsedDays", { d }));
  if (h) parts.push(translate("tabs.tabClose.elapsedHours", { h }));
  if (mi) parts.push(translate("tabs.tabClose.elapsedMinutes", { mi }));
  if (se || parts.length === 0) parts.push(translate("tabs.tabClose.elapsedSeconds", { se }));
  return translate("tabs.tabClose.elapsedSuffix", { time: parts.join(" ") });
}
