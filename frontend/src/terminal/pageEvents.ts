/* The page's one subscription per terminal kind to its session events, shared by every terminal view. */
import type { Facade } from "../ipc/facade";
import { connectLocalEvents, type LocalEventSource } from "../localshell/events";
import { connectSerialEvents, type SerialEventSource } from "../serial/events";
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

const localRouters = new WeakMap<Facade, SessionEventRouter>();
const serialRouters = new WeakMap<Facade, SessionEventRouter>();

/** The router of the page's local shell and tool sessions. */
export function localRouter(api: Facade): SessionEventRouter {
  let router = localRouters.get(api);
  if (!router) {
    router = new SessionEventRouter();
    localRouters.set(api, router);
    connectLocalEvents(router, api.localPty as unknown as LocalEventSource);
  }
  return router;
}

/** The router of the page's serial sessions. */
export function serialRouter(api: Facade): SessionEventRouter {
  let router = serialRouters.get(api);
  if (!router) {
    router = new SessionEventRouter();
    serialRouters.set(api, router);
    connectSerialEvents(router, api.serial as unknown as SerialEventSource);
  }
  return router;
}

export const progressOf = (sessionId: string | null) => (sessionId ? progress.get(sessionId) : undefined);

export function onProgress(listener: () => void): () => void {
  progressListeners.add(listener);
  return () => progressListeners.delete(listener);
}
