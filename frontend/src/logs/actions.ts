import { actionHandler } from "../frame/registrations";
import type { FrameStore } from "../frame/store";
import type { AuditEvent } from "./results";

/*
 * What the audit viewer asks of other areas, by action name, so that its
 * buttons appear once the recording player and the AI assistant register them.
 */
export const ACTIONS = {
  /** (event name, detail) → summary text, or null/undefined for an event it does not know. */
  aiSummary: "ai.auditSummary",
  /** (request id) → opens the full AI transcript dialog. */
  aiTranscript: "ai.openTranscript",
  /** (audit event record) → Promise of {record, startSec}, or null when no recording matches. */
  recordingForEvent: "recordings.forAuditEvent",
  /** (record, {startSec}) → opens the recording player there. */
  playRecording: "recordings.play",
} as const;

export const hasAction = (name: string) => actionHandler(name) !== undefined;

/** The AI area's summary of an event, when it has one. */
export function aiSummary(event: AuditEvent): string | null {
  const handler = actionHandler(ACTIONS.aiSummary);
  if (!handler) return null;
  try {
    const text = handler(event.event, event.detail);
    return typeof text === "string" && text !== "" ? text : null;
  } catch {
    return null;
  }
}

export interface RecordingChoice {
  readonly record: unknown;
  readonly startSec: number;
}

/** The recording and start second that belong to an event with a connection id; null when none does. */
export async function recordingFor(event: AuditEvent): Promise<RecordingChoice | null> {
  const handler = actionHandler(ACTIONS.recordingForEvent);
  if (!handler || event.connId === "") return null;
  try {
    const choice = (await handler(event.raw)) as { record?: unknown; startSec?: unknown } | null | undefined;
    if (!choice || choice.record === undefined) return null;
    const start = typeof choice.startSec === "number" && Number.isFinite(choice.startSec) ? Math.max(0, choice.startSec) : 0;
    return { record: choice.record, startSec: start };
  } catch {
    return null;
  }
}

export function playRecording(choice: RecordingChoice): void {
  actionHandler(ACTIONS.playRecording)?.(choice.record, { startSec: choice.startSec });
}

export function openTranscript(requestId: string): void {
  actionHandler(ACTIONS.aiTranscript)?.(requestId);
}

let openSeq = 0;

/**
 * Opens the log viewer's audit tab with an initial filter: {connId, from, to}
 * for one connection, {from, to, serverIds} for servers, or {events} for
 * events by name. When the viewer is
 * open in another window, that window is raised and keeps its own filter.
 */
export async function openAuditLog(store: FrameStore, filter?: Readonly<Record<string, unknown>>): Promise<string | null> {
  const id = await store.openSingletonTab("logs");
  if (id && filter) store.updateTab(id, { auditFilter: { ...filter, seq: ++openSeq }, logsView: { view: "audit", seq: openSeq } });
  return id;
}

/** Opens the log viewer on its session recordings. */
export async function openRecordingsView(store: FrameStore): Promise<string | null> {
  const id = await store.openSingletonTab("logs");
  if (id) store.updateTab(id, { logsView: { view: "recordings", seq: ++openSeq } });
  return id;
}
