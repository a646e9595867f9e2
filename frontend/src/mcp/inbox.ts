/*
 * The inbox part of the MCP store: the items waiting for the user, the open
 * pairing request, recently closed entries and the event sequence number.
 * Snapshots rebuild it; events change it in "seq" order, and a missed event
 * marks a gap that a fresh snapshot repairs.
 */
import { translate as t } from "../i18n";
import { isObj, type Obj } from "./model";

export interface InboxModel {
  readonly seq: number;
  readonly items: readonly Obj[];
  readonly proposals: Readonly<Record<string, Obj>>;
  readonly pairing: Obj | null;
  readonly recentClosed: readonly Obj[];
  readonly gap: boolean;
  readonly pairNote: string | null;
}

export const EMPTY_INBOX: InboxModel = { seq: 0, items: [], proposals: {}, pairing: null, recentClosed: [], gap: false, pairNote: null };

const seqOf = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export function fromSnapshot(snapshot: unknown): InboxModel {
  if (!isObj(snapshot)) return EMPTY_INBOX;
  const items = Array.isArray(snapshot.items) ? snapshot.items.filter(isObj) : [];
  const top = isObj(snapshot.top) && typeof snapshot.top.requestId === "string" ? snapshot.top : null;
  return {
    seq: seqOf(snapshot.seq),
    items,
    proposals: top ? { [top.requestId as string]: top } : {},
    pairing: isObj(snapshot.pairing) ? snapshot.pairing : null,
    recentClosed: (Array.isArray(snapshot.recentClosed) ? snapshot.recentClosed.filter(isObj) : []).slice(0, 5),
    gap: false,
    pairNote: null,
  };
}

const NOTE_KEYS: Readonly<Record<string, string>> = {
  denied: "mcp.model.pairDenied", expired: "mcp.model.pairExpired", tooManyWrong: "mcp.model.pairTooManyWrong", policy: "mcp.model.pairPolicy",
};

/** The line shown after a pairing request closed for this reason, or null. */
export const pairNoteFor = (reason: unknown): string | null => (typeof reason === "string" && NOTE_KEYS[reason] ? t(NOTE_KEYS[reason]) : null);

/** Applies one "mcp:event" payload that belongs to the inbox; the payload types the store handles itself never come here. */
export function applyInboxEvent(model: InboxModel, event: Obj, now: number): InboxModel {
  if (event.type === "inbox") return fromSnapshot(event.snapshot);
  const seq = seqOf(event.seq);
  if (model.seq !== 0 && seq <= model.seq) return model;
  const next: InboxModel = { ...model, seq, gap: model.gap || (model.seq !== 0 && seq > model.seq + 1) };
  switch (event.type) {
    case "pair":
      return isObj(event.request) ? { ...next, pairing: event.request, pairNote: null } : next;
    case "pairClosed":
      if (!model.pairing || model.pairing.pairId !== event.pairId) return next;
      return { ...next, pairing: null, pairNote: pairNoteFor(event.reason) };
    case "proposal": {
      const doc = isObj(event.proposal) ? event.proposal : null;
      if (!doc || typeof doc.requestId !== "string") return next;
      const id = doc.requestId;
      const known = model.items.some((i) => i.requestId === id);
      const fields = { waitingPrevious: doc.waitingPrevious, queuePosition: doc.queuePosition, expiresAt: doc.expiresAt };
      const items = known
        ? model.items.map((i) => (i.requestId === id ? { ...i, ...fields } : i))
        : [...model.items, { requestId: id, source: "external", client: doc.client, tool: doc.tool, server: doc.server, createdAt: now, ...fields }];
      return { ...next, items, proposals: { ...model.proposals, [id]: doc } };
    }
    case "closed": {
      const id = event.requestId;
      const item = model.items.find((i) => i.requestId === id);
      const { [String(id)]: _gone, ...proposals } = model.proposals;
      const recentClosed = item && item.tool !== "pair" && event.reason !== "approved"
        ? [{ ...item, closed: { reason: event.reason, at: now } }, ...model.recentClosed].slice(0, 5)
        : model.recentClosed;
      return { ...next, items: model.items.filter((i) => i.requestId !== id), proposals, recentClosed };
    }
    default:
      return next;
  }
}

/** Waiting items the chips count: the inbox's items and an open pairing request. */
export const pendingOf = (model: InboxModel) => model.items.length + (model.pairing ? 1 : 0);
