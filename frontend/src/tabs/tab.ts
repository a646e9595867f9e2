/** What a tab shows; each kind's contents are another area's view. */
export type TabKind =
  | "terminal" | "sftp" | "remote" | "compare" | "diff" | "batch" | "player" | "logs" | "theme" | "help" | "import"
  | "settings";

export type TabState = "connecting" | "connected" | "error" | "closed";
export type PaneId = "left" | "right";

/**
 * One tab of a window. The frame reads the members below; a view may keep
 * members of its own in the record.
 */
export interface TabRecord {
  readonly id: string;
  readonly kind: TabKind;
  readonly serverId: string;
  readonly title: string;
  /** The user named the tab, or its opener fixed the title: it no longer follows the catalogue. */
  readonly customTitle?: boolean;
  readonly state: TabState;
  readonly paneId?: PaneId;
  // terminals
  readonly transport?: "serial" | "localshell" | "localpty";
  readonly sessionId?: string;
  readonly cwd?: string;
  readonly shellCwd?: string;
  readonly localShell?: { readonly shell?: string; readonly cwd?: string };
  readonly serial?: Readonly<Record<string, unknown>>;
  readonly duplicateOf?: string;
  readonly duplicateShared?: boolean;
  readonly duplicateCwd?: string;
  readonly cli?: unknown;
  readonly reconnectKey?: number;
  readonly recording?: boolean;
  readonly attn?: "info" | "fail";
  /** The user cancelled the terminal's start: it ended without a fault. */
  readonly cancelled?: boolean;
  // other kinds
  readonly protocol?: "rdp";
  readonly sftpId?: string;
  readonly sftpIds?: readonly string[];
  readonly startPaths?: { readonly local?: string; readonly remote?: string };
  readonly compare?: unknown;
  readonly diff?: { readonly left?: unknown; readonly right?: unknown };
  readonly batch?: { readonly jobId?: string | null; readonly draft?: unknown };
  readonly playInfo?: unknown;
  readonly [member: string]: unknown;
}

export function isLive(tab: TabRecord): boolean {
  return tab.state === "connected" || tab.state === "connecting";
}

export function isSerial(tab: TabRecord): boolean {
  return tab.kind === "terminal" && tab.transport === "serial";
}
