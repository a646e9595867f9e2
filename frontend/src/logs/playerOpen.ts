/*
 * Opening a recording in a player tab: one tab per file and window; asking
 * again updates that tab's command-list signal or start request.
 */
import type { FrameStore } from "../frame/store";
import type { Facade } from "../ipc/facade";
import { readRecording, readRecordings, recordingForEvent, type RecordingInfo } from "./recordingsModel";

export interface PlayInfo {
  readonly file: string;
  readonly serverName: string;
  readonly record: RecordingInfo;
  readonly wantCommands: boolean;
  readonly commandsSignal: number;
  readonly start?: { readonly seconds: number; readonly nonce: number };
}

export interface PlayOptions {
  readonly startSec?: number;
  readonly commands?: boolean;
}

export function readPlayInfo(value: unknown): PlayInfo | null {
  if (typeof value !== "object" || value === null) return null;
  const p = value as Record<string, unknown>;
  const record = readRecording(p.record);
  if (!record) return null;
  const start = p.start as { seconds?: unknown; nonce?: unknown } | undefined;
  return {
    file: record.file,
    serverName: record.serverName,
    record,
    wantCommands: p.wantCommands === true,
    commandsSignal: typeof p.commandsSignal === "number" ? p.commandsSignal : 0,
    ...(start && typeof start.seconds === "number" && typeof start.nonce === "number" ? { start: { seconds: start.seconds, nonce: start.nonce } } : {}),
  };
}

export function openRecordingPlayer(store: FrameStore, record: RecordingInfo, options: PlayOptions = {}): string {
  const start = typeof options.startSec === "number" && Number.isFinite(options.startSec)
    ? { seconds: options.startSec, nonce: Math.random() }
    : undefined;
  const open = store.getState().layout.tabs.find((t) => t.kind === "player" && readPlayInfo(t.playInfo)?.file === record.file);
  const current = open ? readPlayInfo(open.playInfo) : null;
  if (current) {
    return store.openPlayer({
      ...current,
      ...(options.commands ? { commandsSignal: current.commandsSignal + 1 } : {}),
      ...(start ? { start } : {}),
    });
  }
  const info: PlayInfo = {
    file: record.file, serverName: record.serverName, record, wantCommands: options.commands === true, commandsSignal: 0, ...(start ? { start } : {}),
  };
  return store.openPlayer({ ...info });
}

/** The recordings the audit viewer links to, loaded once while the log viewer is open. */
let forAudit: Promise<RecordingInfo[]> | null = null;

export function forgetAuditRecordings(): void {
  forAudit = null;
}

export async function recordingOfAuditEvent(api: Facade | undefined, event: unknown): Promise<{ record: RecordingInfo; startSec: number } | null> {
  if (!api || typeof event !== "object" || event === null) return null;
  const { connId, ts } = event as { connId?: unknown; ts?: unknown };
  if (typeof connId !== "string" || connId === "") return null;
  forAudit ??= api.logs.recordings().then(readRecordings, () => []);
  return recordingForEvent(await forAudit, connId, ts);
}
