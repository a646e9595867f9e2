/*
 * Routes the session events of one page to the terminal views by session id.
 * Events may arrive before a view knows its session id (the connect call has
 * not returned yet) or while it re-attaches; those wait here. Output carries
 * increasing sequence numbers, and a number at or below the last delivered one
 * is a duplicate (replayed and also sent live): it is dropped, never shown or
 * acknowledged twice.
 */

export type SessionEvent =
  | { readonly kind: "data"; readonly text: string; readonly seq?: number }
  | { readonly kind: "state"; readonly state: string; readonly message: string | null; readonly reason: string; readonly detail?: unknown }
  | { readonly kind: "facts"; readonly facts: unknown }
  | { readonly kind: "detached" };

export interface SessionHandler {
  data(text: string, seq: number | undefined): void;
  /** `detail` is the kind's whole state object where it carries more than the message (serial errors). */
  state(state: string, message: string | null, reason: string, detail?: unknown): void;
  facts(facts: unknown): void;
  detached(): void;
}

export const PENDING_LIMIT = 5000;
export const PENDING_LIFETIME_MS = 10_000;
export const HOLD_LIMIT = 20_000;

interface Pending {
  readonly createdAt: number;
  readonly events: SessionEvent[];
}

export class SessionEventRouter {
  private readonly handlers = new Map<string, SessionHandler>();
  private readonly pending = new Map<string, Pending>();
  private readonly closed = new Set<string>();
  private readonly holds = new Map<string, SessionEvent[]>();
  private readonly lastSeqs = new Map<string, number>();

  constructor(private readonly now: () => number = Date.now) {}

  dispatch(id: string, event: SessionEvent): void {
    if (this.closed.has(id)) return;
    const hold = this.holds.get(id);
    if (hold) {
      if (event.kind !== "detached" && hold.length < HOLD_LIMIT) hold.push(event);
      return;
    }
    const handler = this.handlers.get(id);
    if (handler) {
      this.deliver(id, handler, event);
      return;
    }
    if (event.kind === "detached") return;
    let waiting = this.pending.get(id);
    if (waiting && this.now() - waiting.createdAt >= PENDING_LIFETIME_MS) {
      this.pending.delete(id);
      waiting = undefined;
    }
    if (!waiting) {
      waiting = { createdAt: this.now(), events: [] };
      this.pending.set(id, waiting);
    }
    if (waiting.events.length < PENDING_LIMIT) waiting.events.push(event);
  }

  /** Registers the view's handler (reopening a closed id) and hands it what waited. */
  register(id: string, handler: SessionHandler): void {
    this.closed.delete(id);
    this.handlers.set(id, handler);
    const waiting = this.pending.get(id);
    this.pending.delete(id);
    if (!waiting || this.now() - waiting.createdAt >= PENDING_LIFETIME_MS) return;
    for (const event of waiting.events) {
      if (this.handlers.get(id) !== handler) return;
      this.deliver(id, handler, event);
    }
  }

  /** Removes the handler when it is still the registered one; later events of the id are dropped. */
  unregister(id: string, handler?: SessionHandler): void {
    if (handler && this.handlers.get(id) !== handler) return;
    this.handlers.delete(id);
    this.pending.delete(id);
    this.holds.delete(id);
    this.closed.add(id);
  }

  hold(id: string): void {
    if (!this.holds.has(id)) this.holds.set(id, []);
  }

  /** Ends a hold: the last sequence becomes `lastSeq`, and the held events pass the usual filter. */
  endHold(id: string, lastSeq: number): void {
    const held = this.holds.get(id);
    this.holds.delete(id);
    this.lastSeqs.set(id, lastSeq);
    for (const event of held ?? []) {
      const handler = this.handlers.get(id);
      if (!handler || this.holds.has(id)) return;
      this.deliver(id, handler, event);
    }
  }

  lastSeq(id: string): number {
    return this.lastSeqs.get(id) ?? 0;
  }

  private deliver(id: string, handler: SessionHandler, event: SessionEvent): void {
    switch (event.kind) {
      case "data":
        if (event.seq !== undefined) {
          if (event.seq <= this.lastSeq(id)) return;
          this.lastSeqs.set(id, event.seq);
        }
        handler.data(event.text, event.seq);
        return;
      case "state":
        if (event.detail === undefined) handler.state(event.state, event.message, event.reason);
        else handler.state(event.state, event.message, event.reason, event.detail);
        return;
      case "facts":
        handler.facts(event.facts);
        return;
      case "detached":
        handler.detached();
    }
  }
}

const text = (v: unknown) => (typeof v === "string" ? v : null);
const seqOf = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : undefined);

export interface SessionEventSource {
  onData(handler: (...args: unknown[]) => void): () => void;
  onState(handler: (...args: unknown[]) => void): () => void;
  onFacts(handler: (...args: unknown[]) => void): () => void;
  onDetached(handler: (...args: unknown[]) => void): () => void;
}

/** Feeds the SSH events of this window into the router; malformed events are dropped. */
export function connectSshEvents(router: SessionEventRouter, source: SessionEventSource): () => void {
  const offs = [
    source.onData((id, data, seq) => {
      const sid = text(id);
      const chunk = text(data);
      if (sid !== null && chunk !== null) router.dispatch(sid, { kind: "data", text: chunk, seq: seqOf(seq) });
    }),
    source.onState((id, state, message, reason) => {
      const sid = text(id);
      const name = text(state);
      if (sid !== null && name !== null) {
        router.dispatch(sid, { kind: "state", state: name, message: text(message), reason: text(reason) ?? "" });
      }
    }),
    source.onFacts((id, facts) => {
      const sid = text(id);
      if (sid !== null) router.dispatch(sid, { kind: "facts", facts });
    }),
    source.onDetached((id) => {
      const sid = text(id);
      if (sid !== null) router.dispatch(sid, { kind: "detached" });
    }),
  ];
  return () => offs.forEach((off) => off());
}
