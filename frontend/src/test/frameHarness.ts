import { createFacade } from "../ipc/facade";
import { FrameStore, type ToastRequest } from "../frame/store";
import { installFakeBackend, type FakeBackend } from "./fakeBackend";

export interface Harness {
  readonly backend: FakeBackend;
  readonly store: FrameStore;
  readonly toasts: ToastRequest[];
}

/** Answers every channel the frame's start uses, with an empty window. */
export function answerStart(backend: FakeBackend, overrides: Record<string, unknown> = {}): void {
  const defaults: Record<string, unknown> = {
    "window:info": { platform: "linux", titleBar: "custom", maximized: false, kind: "full" },
    "app:info": { name: "Varnhelm", systemLanguage: "en" },
    "ssh:listLive": [],
    "serial:listLive": [],
    "remote:listLive": [],
    "servers:load": { groups: [], servers: [] },
    "settings:load": { ui: { language: "en" }, terminal: {} },
    "settings:userThemes": [],
    "vault:status": { unlocked: false },
    "windows:list": [],
    "bookmarks:list": [],
    "policy:get": { active: false, locked: [] },
    "transfers:list": [],
    "tunnels:list": [],
    "window:setTitle": null,
    "windows:singleton": null,
    "settings:save": (doc: unknown) => doc,
  };
  for (const [channel, value] of Object.entries({ ...defaults, ...overrides })) {
    if (typeof value === "function") backend.on(channel, value as (...args: unknown[]) => unknown);
    else backend.answer(channel, value);
  }
}

/** Lets pending promises and their follow-ups run. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

/** A started frame store over a fake back end. */
export async function startedStore(overrides: Record<string, unknown> = {}): Promise<Harness> {
  const backend = installFakeBackend();
  answerStart(backend, overrides);
  const store = new FrameStore(createFacade());
  const toasts: ToastRequest[] = [];
  store.setToaster((t) => toasts.push(t));
  await store.start();
  await settle();
  return { backend, store, toasts };
}
