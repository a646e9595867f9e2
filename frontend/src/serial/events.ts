/* The serial events of a page, fed into a session router; a state object travels whole as the event's detail. */
import type { SessionEventRouter } from "../terminal/router";
import { readState } from "./model";

export interface SerialEventSource {
  onData(handler: (...args: unknown[]) => void): () => void;
  onState(handler: (...args: unknown[]) => void): () => void;
  onDetached(handler: (...args: unknown[]) => void): () => void;
}

const seqOf = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : undefined);

export function connectSerialEvents(router: SessionEventRouter, source: SerialEventSource): () => void {
  const offs = [
    source.onData((id, data, seq) => {
      if (typeof id === "string" && typeof data === "string") router.dispatch(id, { kind: "data", text: data, seq: seqOf(seq) });
    }),
    source.onState((value) => {
      const state = readState(value);
      const id = (value as { sessionId?: unknown } | null)?.sessionId;
      if (!state || typeof id !== "string") return;
      const message = typeof state.error?.message === "string" ? state.error.message : null;
      router.dispatch(id, { kind: "state", state: state.state, message, reason: state.reason ?? "", detail: state });
    }),
    source.onDetached((id) => {
      if (typeof id === "string") router.dispatch(id, { kind: "detached" });
    }),
  ];
  return () => offs.forEach((off) => off());
}
