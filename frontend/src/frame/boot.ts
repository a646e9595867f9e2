import { loadLanguage, resolveInterfaceLanguage } from "../i18n";
import type { Facade } from "../ipc/facade";
import { section, type Settings } from "../settings/edit";
import { claimToken } from "../tabs/moves";

/** The state events whose payload replaces what one of the start's answers said. */
export type StateEvent = "tree" | "settings" | "vault" | "maximized" | "kind";

/** The answers the frame's first screen shows, each settled. */
export interface BootAnswers {
  readonly info: PromiseSettledResult<unknown>;
  readonly appInfo: PromiseSettledResult<unknown>;
  readonly tree: PromiseSettledResult<unknown>;
  readonly settings: PromiseSettledResult<unknown>;
  readonly userThemes: PromiseSettledResult<unknown>;
  readonly vault: PromiseSettledResult<unknown>;
  /** The local shells of this system ("localpty:shells"). */
  readonly shells: PromiseSettledResult<unknown>;
}

/**
 * The requests the frame's start waits on, all asked at once. They go out when
 * the page starts, before the views mount, so the frame adopts answers that
 * are usually in already. Every answer is settled, so none rejects unhandled.
 */
export interface BootRequests {
  /** Settles when every first-screen answer has. */
  readonly answered: Promise<BootAnswers>;
  /** The answers when all have settled already, so the frame's first render can show them; else null. */
  settledAnswers(): BootAnswers | null;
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
  let settled: BootAnswers | null = null;
  const answered = Promise.all([
    settle(api.win.info(), "info"),
    quiet(api.app.info()),
    settle(api.servers.load(), "tree"),
    settle(api.settings.load(), "settings"),
    quiet(api.settings.userThemes()),
    settle(api.vault.status(), "vault"),
    quiet(api.localPty.shells()),
  ]).then(([info, appInfo, tree, settings, userThemes, vault, shells]) =>
    (settled = { info, appInfo, tree, settings, userThemes, vault, shells }));
  return {
    answered,
    settledAnswers: () => settled,
    live: claimToken(win.location.search) !== null ? null : askLive(api),
    stopWatching: () => {
      for (const stop of stops.splice(0)) stop();
    },
    unseen: (event) => events.get(event),
  };
}

let early: { readonly api: Facade; readonly asked: BootRequests; boot: BootRequests | null } | null = null;

/** Asks for the start's data as soon as the page has its facade; once per facade. The requests, or null without a facade. */
export function bootEarly(api: Facade | undefined, win: Window = window): BootRequests | null {
  if (!api) return null;
  if (early?.api !== api) {
    const asked = askBoot(api, win, true);
    early = { api, asked, boot: asked };
  }
  return early.asked;
}

/**
 * Settles when the first screen can render complete: every start answer is
 * in, and so are the texts of the language the settings name (a first start,
 * or settings changed elsewhere, may name another than the page started in).
 * Never rejects.
 */
export async function firstScreenReady(boot: BootRequests | null): Promise<void> {
  if (!boot) return;
  const { settings, appInfo } = await boot.answered;
  if (settings.status !== "fulfilled" || typeof settings.value !== "object" || settings.value === null) return;
  const facts = appInfo.status === "fulfilled" ? (appInfo.value as { systemLanguage?: unknown } | null) : null;
  const language = resolveInterfaceLanguage(section(settings.value as Settings, "ui").language, facts?.systemLanguage);
  await loadLanguage(language);
}

/** The early requests for this facade, handed out once; a later start asks anew. */
export function takeEarlyBoot(api: Facade): BootRequests | null {
  if (early?.api !== api || early.boot === null) return null;
  const { boot } = early;
  early.boot = null;
  return boot;
}
