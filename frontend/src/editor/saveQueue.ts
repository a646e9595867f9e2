/** A file state as the edit service reports it. */
export interface FileState {
  readonly size: number;
  readonly mtime: number;
}

/** One "edit:changed" notice. */
export interface ChangeNotice {
  readonly editId: string;
  readonly sftpId: string;
  readonly serverName: string;
  readonly remotePath: string;
  readonly localPath: string;
  readonly downloaded: FileState;
  readonly saved: FileState;
  readonly serverNow: FileState | null;
  readonly serverChanged: boolean;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" ? v : "");

function stateOf(v: unknown): FileState | null {
  if (!isObject(v) || typeof v.size !== "number" || typeof v.mtime !== "number") return null;
  return { size: v.size, mtime: v.mtime };
}

/** The notice of an event payload, or null without an edit id or file states. */
export function readNotice(value: unknown): ChangeNotice | null {
  if (!isObject(value) || typeof value.editId !== "string" || value.editId === "") return null;
  const downloaded = stateOf(value.downloaded);
  const saved = stateOf(value.saved);
  if (!downloaded || !saved) return null;
  return {
    editId: value.editId,
    sftpId: text(value.sftpId),
    serverName: text(value.serverName),
    remotePath: text(value.remotePath),
    localPath: text(value.localPath),
    downloaded,
    saved,
    serverNow: stateOf(value.serverNow),
    serverChanged: value.serverChanged === true,
  };
}

/** A newer notice of a queued file takes its place; others wait at the end. */
export function enqueueNotice(queue: readonly ChangeNotice[], notice: ChangeNotice): ChangeNotice[] {
  const at = queue.findIndex((n) => n.editId === notice.editId);
  if (at < 0) return [...queue, notice];
  const next = [...queue];
  next[at] = notice;
  return next;
}
