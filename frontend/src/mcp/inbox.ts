/*
 * The inbox part of the MCP store: the items waiting for the user, the open
 * pairing request, recently closed entries (an approved one follows its
 * command's run) and the event sequence number.
 * Snapshots rebuild it; events change it in "seq" order, and a missed event
 * marks a gap that a fresh snapshot repairs.
 */
import { translate as t } from "../i18n";
import { guardText, isObj, type Obj } from "./model";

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
  denied: "mcp.model.pairDenied", expired: "mcp.model.pairExpired", gaveUp: "mcp.model.pairGaveUp", tooManyWrong: "mcp.model.pairTooManyWrong", policy: "mcp.model.pairPolicy",
};

/** The line shown after a pairing request closed for this reason, or null. */
export const pairNoteFor = (reason: unknown): string | null => (typeof reason === "string" && NOTE_KEYS[reason] ? t(NOTE_KEYS[reason]) : null);

/** The model with a card's document added or replaced; its event number is left as it is. */
export function withProposal(model: InboxModel, proposal: unknown, now: number): InboxModel {
  const doc = isObj(proposal) ? proposal : null;
  if (!doc || typeof doc.requestId !== "string") return model;
  const id = doc.requestId;
  const known = model.items.some((i) => i.requestId === id);
  const fields = { waitingPrevious: doc.waitingPrevious, queuePosition: doc.queuePosition, expiresAt: doc.expiresAt };
  const items = known
    ? model.items.map((i) => (i.requestId === id ? { ...i, ...fields } : i))
    : [...model.items, { requestId: id, source: "external", client: doc.client, tool: doc.tool, server: doc.server, createdAt: now, ...fields }];
  return { ...model, items, proposals: { ...model.proposals, [id]: doc } };
}

/** Applies one "mcp:event" payload: its number always, its change where it is one of the inbox's. */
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
    case "proposal":
      return withProposal(next, event.proposal, now);
    case "closed": {
      const id = event.requestId;
      const item = model.items.find((i) => i.requestId === id);
      const { [String(id)]: _gone, ...proposals } = model.proposals;
      const recentClosed = item && item.tool !== "pair"
        ? [{ ...item, closed: { reason: event.reason, at: now } }, ...model.recentClosed].slice(0, 5)
        : model.recentClosed;
      return { ...next, items: model.items.filter((i) => i.requestId !== id), proposals, recentClosed };
    }
    // The run of an approved request: its entry says it runs, then how it ended.
    case "progress":
      return event.stage === "running" ? withRun(next, event.requestId, { state: "running" }) : next;
    case "execEnd":
      return withRun(next, event.requestId, {
        state: "ended",
        exitCode: typeof event.exitCode === "number" ? event.exitCode : null,
        timedOut: event.timedOut === true,
      });
    default:
      return next;
  }
}

function withRun(model: InboxModel, requestId: unknown, run: Obj): InboxModel {
  if (!model.recentClosed.some((e) => e.requestId === requestId)) return model;
  return { ...model, recentClosed: model.recentClosed.map((e) => (e.requestId === requestId ? { ...e, run } : e)) };
}

/** Waiting items the Requests badge counts: the inbox's items and an open pairing request. */
export const pendingOf = (model: InboxModel) => model.items.length + (model.pairing ? 1 : 0);

/** Waiting items the MCP chip counts: those of external agents, the built-in agent's left out. */
export const mcpPendingOf = (model: InboxModel) =>
  model.items.filter((i) => i.source !== "builtin").length + (model.pairing ? 1 : 0);

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const serverOf = (item: Obj): Obj | null => (isObj(item.server) ? item.server : null);

/** The items by "queuePosition", then by "createdAt"; the sort is stable for the rest. */
export function queueOrder(items: readonly Obj[]): Obj[] {
  return [...items].sort((a, b) => num(a.queuePosition) - num(b.queuePosition) || num(a.createdAt) - num(b.createdAt));
}

/** The item the inbox expands: the picked one while it exists, else the first not waiting behind another, else the first. */
export function shownItem(items: readonly Obj[], picked: string | null): Obj | null {
  const found = picked !== null ? items.find((i) => i.requestId === picked) : undefined;
  if (found) return found;
  const ordered = queueOrder(items);
  return ordered.find((i) => i.waitingPrevious !== true) ?? ordered[0] ?? null;
}

export interface ServerGroup {
  /** The server's session id; null for the items without a server. */
  readonly sessionId: string | null;
  readonly label: string;
  readonly items: readonly Obj[];
}

/** Items grouped by the server's session, in the order the groups first appear; the items keep their order. */
export function groupByServer(items: readonly Obj[]): ServerGroup[] {
  const groups = new Map<string | null, { label: string; items: Obj[] }>();
  for (const item of items) {
    const server = serverOf(item);
    const key = server && typeof server.sessionId === "string" ? server.sessionId : null;
    let group = groups.get(key);
    if (!group) {
      const label = key === null || !server
        ? t("mcp.model.noServers")
        : [server.name, server.alias].filter((p): p is string => typeof p === "string" && p !== "").map(guardText).join(" ");
      group = { label, items: [] };
      groups.set(key, group);
    }
    group.items.push(item);
  }
  return [...groups].map(([sessionId, g]) => ({ sessionId, label: g.label, items: g.items }));
}

/**
 * The request whose document the inbox lacks for the item it would expand:
 * the first item in queue order not waiting behind another (else the first),
 * when it is external and its document is unknown; else null.
 */
export function missingDocument(model: InboxModel): string | null {
  const ordered = queueOrder(model.items);
  const first = ordered.find((i) => i.waitingPrevious !== true) ?? ordered[0];
  if (!first || first.source !== "external" || typeof first.requestId !== "string") return null;
  return model.proposals[first.requestId] ? null : first.requestId;
}
