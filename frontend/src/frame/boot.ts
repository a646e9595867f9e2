import type { Facade } from "../ipc/facade";
import { claimToken } from "../tabs/moves";

/** The state events whose payload replaces what one of the start's answers said. */
export type StateEvent = "tree" | "settings" | "vault" | "maximized" | "kind";

/**
 * The requests the frame's start waits on, all asked at once. They go out when
 * the page starts, before the views mount, so the frame adopts answers that
 * are usually in already. Every answer is settled, so none rejects unhandled.
 */
export interface BootRequests {
  readonly info: Promise<PromiseSettledResult<unknown>>;
  readonly appInfo: Promise<PromiseSettledResult<unknown>>;
  readonly tree: Promise<PromiseSettledResult<unknown>>;
  readonly settings: Promise<PromiseSettledResult<unknown>>;
  readonly userThemes: Promise<PromiseSettledResult<unknown>>;
  readonly vault: Promise<PromiseSettledResult<unknown>>;
  /** The live sessions of each kind; not asked when the page claims a moved tab. */
  readonly live: Promise<readonly [unknown, unknown, unknown]> | null;
  /**
   * The last state event of its kind so far that is newer than the answer it
   * updates (or whose answer failed). The frame applies it after the answer,
   * since the answer may have waited while the event went by.
   */
  unseen(event: StateEvent): { readonly payload: unknown } | undefined;
  /** Stops keeping state events, once the frame has applied the answers. */
  stopWatching(): void;
}

/** The live sessions of each kind; a failed list counts as empty. */
export function askLive(api: Facade): Promise<readonly [unknown, unknown, unknown]> {
  const live = (call: () => Promise<unknown>) => call().catch(() => []);
  return Promise.all([live(api.ssh.listLive), live(api.serial.listLive), live(api.remote.listLive)]);
}

const ANSWERED_BY: Readonly<Record<StateEvent, "tree" | "settings" | "vault" | "info">> = {
  tree: "tree",
  settings: "settings",
  vault: "vault",
  maximized: "info",
  kind: "info",
};

/**
 * Asks for everything the start needs. With `watch`, the state events that
 * arrive until `stopWatching` are kept, since an answer that came early can
 * be outdated by the time the frame reads it. Re-applying the newest event
 * the frame's own listener already handled changes nothing.
 */
export function askBoot(api: Facade, win: Window, watch: boolean): BootRequests {
  const events = new Map<StateEvent, { readonly payload: unknown }>();
  const stops: (() => void)[] = [];
  // An answer supersedes the events that came before it.
  const settle = (promise: Promise<unknown>, answers: "tree" | "settings" | "vault" | "info") =>
    promise.then(
      (value): PromiseSettledResult<unknown> => {
        for (const [event, of] of Object.entries(ANSWERED_BY)) if (of === answers) events.delete(event as StateEvent);
        return { status: "fulfilled", value };
      },
      (reason): PromiseSettledResult<unknown> => ({ status: "rejected", reason }),
    );
  const quiet = (promise: Promise<unknown>) =>
    promise.then(
      (value): PromiseSettledResult<unknown> => ({ status: "fulfilled", value }),
      (reason): PromiseSettledResult<unknown> => ({ status: "rejected", reason }),
    );
  if (watch) {
    const keep = (event: StateEvent) => (payload: unknown) => events.set(event, { payload });
    stops.push(
      api.servers.onChanged(keep("tree")),
      api.settings.onChanged(keep("settings")),
      api.vault.onStatus(keep("vault")),
      api.win.onMaximized(keep("maximized")),
      api.win.onKind(keep("kind")),
    );
  }
  return {
    info: settle(api.win.info(), "info"),
    appInfo: quiet(api.app.info()),
    tree: settle(api.servers.load(), "tree"),
    settings: settle(api.settings.load(), "settings"),
    userThemes: quiet(api.settings.userThemes()),
    vault: settle(api.vault.status(), "vault"),
    live: claimToken(win.location.search) !== null ? null : askLive(api),
    stopWatching: () => {
      for (const stop of stops.splice(0)) stop();
    },
    unseen: (event) => events.get(event),
  };
}

let early: { readonly api: Facade; boot: BootRequests | null } | null = null;

/** Asks for the start's data as soon as the page has its facade; once per facade. */
export function bootEarly(api: Facade | undefined, win: Window = window): void {
  if (api && early?.api !== api) early = { api, boot: askBoot(api, win, true) };
}

/** The early requests for this facade, handed out once; a later start asks anew. */
export function takeEarlyBoot(api: Facade): BootRequests | null {
  if (early?.api !== api || early.boot === null) return null;
  const { boot } = early;
  early.boot = null;
  return boot;
}
