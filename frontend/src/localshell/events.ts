/*
 * The local pseudo-terminal events of a page, fed into a session router. A
 * status object is turned into the router's state event here, so the driver
 * sees the same shape as every other kind.
 */
import { translate } from "../i18n";
import type { SessionEvent, SessionEventRouter } from "../terminal/router";

export interface LocalEventSource {
  onData(handler: (...args: unknown[]) => void): () => void;
  onState(handler: (...args: unknown[]) => void): () => void;
  onDetached(handler: (...args: unknown[]) => void): () => void;
}

const seqOf = (v: unknown) => (typeof v === "number" && Number.isSafeInteger(v) && v >= 0 ? v : undefined);

/** The state event of a "localpty:state" status object, or null when it names no session. */
export function localStateEvent(status: unknown): { id: string; event: SessionEvent } | null {
  if (typeof status !== "object" || status === null) return null;
  const s = status as Record<string, unknown>;
  if (typeof s.ptyId !== "string" || s.ptyId === "") return null;
  if (s.state === "running") return { id: s.ptyId, event: { kind: "state", state: "connected", message: null, reason: "" } };
  if (s.state === "failed") {
    const message = typeof s.message === "string" && s.message !== "" ? s.message : translate("terminal.termTransport.agentStartFailed");
    return { id: s.ptyId, event: { kind: "state", state: "error", message, reason: "failed" } };
  }
  const code = typeof s.exitCode === "number" && s.exitCode !== 0 ? s.exitCode : null;
  const message = code === null ? null : translate("terminal.termTransport.exitCode", { exitCode: code });
  return { id: s.ptyId, event: { kind: "state", state: "closed", message, reason: "exit" } };
}

export function connectLocalEvents(router: SessionEventRouter, source: LocalEventSource): () => void {
  const offs = [
    source.onData((id, data, seq) => {
      if (typeof id === "string" && typeof data === "string") router.dispatch(id, { kind: "data", text: data, seq: seqOf(seq) });
    }),
    source.onState((status) => {
      const found = localStateEvent(status);
      if (found) router.dispatch(found.id, found.event);
    }),
    // A tab that stopped acknowledging its output was let go; it attaches again and gets the rest replayed.
    source.onDetached((id) => {
      if (typeof id === "string") router.dispatch(id, { kind: "detached" });
    }),
  ];
  return () => offs.forEach((off) => off());
}
