/** The queue's job states: the first two are active, the rest finished. */
export type JobState = "queued" | "running" | "done" | "error" | "cancelled" | "skipped";
export type Direction = "upload" | "download" | "relay";

/** One job of the transfer queue as "transfers:update" and "transfers:list" give it. */
export interface TransferJob {
  readonly id: string;
  readonly batchId: string;
  readonly requestedAt?: number;
  readonly sftpId: string;
  readonly direction: Direction;
  readonly serverName: string;
  readonly localPath: string;
  readonly remotePath: string;
  readonly sourceSftpId?: string;
  readonly sourceServerName?: string;
  readonly sourcePath?: string;
  readonly size: number;
  readonly transferred: number;
  readonly state: JobState;
  readonly error?: string;
  readonly speed?: number;
  readonly paused?: boolean;
  /** The stand-in of a request still being planned; its batch's jobs replace it. */
  readonly planning?: boolean;
  readonly finishedAt?: number;
  readonly durationMs?: number;
  /** What an unfinished run kept under the temporary name; a retry goes on from it. */
  readonly partialPath?: string;
}

/** One ended transfer of the history. */
export interface HistoryEntry {
  readonly id: string;
  readonly at: number;
  readonly state: JobState;
  readonly direction: Direction;
  readonly serverId?: string;
  readonly serverName: string;
  readonly localPath: string;
  readonly remotePath: string;
  readonly sourceServerName?: string;
  readonly sourcePath?: string;
  readonly size: number;
  readonly bytes: number;
  readonly durationMs: number;
  readonly error?: string;
  readonly batchId?: string;
  readonly requestedAt?: number;
  readonly retriedBy?: string;
  /** The unfinished copy this transfer left under the temporary name. */
  readonly partialPath?: string;
  readonly sourceMtime?: number;
}

export const isActive = (row: { readonly state: JobState }) => row.state === "queued" || row.state === "running";

/** Translates a message key; the views pass the catalogue's `t`. */
export type Translate = (key: string, args?: Readonly<Record<string, unknown>>) => string;
