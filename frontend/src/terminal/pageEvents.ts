/* The page's one subscription to the SSH session events, shared by every terminal view. */
import type { Facade } from "../ipc/facade";
import { connectSshEvents, SessionEventRouter, type SessionEventSource } from "./router";

export interface Progress {
  readonly phase: string;
  readonly provider: string | null;
}

const PROGRESS_MAX = 64;

const routers = new WeakMap<Facade, SessionEventRouter>();
const progress = new Map<string, Progress>();
const progressListeners = new Set<() => void>();

/** The router fed by the page's API (one per facade, so each page subscribes once). */
export function pageRouter(api: Facade): SessionEventRouter {
  const known = routers.get(api);
  if (known) return known;
  const router = new SessionEventRouter();
  routers.set(api, router);
  connectSshEvents(router, api.ssh as unknown as SessionEventSource);
  api.ssh.onProgress(((id: unknown, phase: unknown, provider: unknown) => {
    if (typeof id !== "string" || typeof phase !== "string") return;
    if (progress.size > PROGRESS_MAX) progress.clear();
    progress.set(id, { phase, provider: typeof provider === "string" ? provider : null });
    for (const l of [...progressListeners]) l();
  }) as never);
  return router;
}

export const progressOf = (sessionId: string | null) => (sessionId ? progress.get(sessionId) : undefined);

export function onProgress(listener: () => void): () => void {
  progressListeners.add(listener);
  return () => progressListeners.delete(listener);
}
