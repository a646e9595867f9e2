/*
 * The window's agent store: the status, the candidate sessions and one view
 * per run, kept in step with "aiAgent:event" (this window's runs) and
 * "aiAgent:state" (every window). Every operation catches its own failure.
 */
import { useSyncExternalStore } from "react";
import { useFrameStore } from "../../frame/FrameContext";
import type { FrameStore } from "../../frame/store";
import { translate as t } from "../../i18n";
import { isObj, MAX_WAITING, str, type Obj, type RunView } from "./model";
import { mockChannels } from "./mock";
import { fromSnapshot, receive } from "./reduce";

type Call = (...args: unknown[]) => Promise<unknown>;

/** The members of the facade's `aiAgent` namespace the store uses. */
export interface AgentChannels {
  readonly status: Call;
  readonly servers: Call;
  readonly probe: Call;
  readonly start: Call;
  readonly snapshot: Call;
  readonly raw: Call;
  readonly approve: Call;
  readonly deny: Call;
  readonly edit: Call;
  readonly interject: Call;
  readonly answer: Call;
  readonly continue: Call;
  readonly revokeGrant: Call;
  readonly addServer: Call;
  readonly stop: Call;
  readonly stopAll: Call;
  readonly rearm: Call;
  readonly handoff: (...args: unknown[]) => unknown;
  readonly ackNotice: Call;
  readonly onEvent: (handler: (event: unknown) => void) => () => void;
  readonly onState: (handler: (status: unknown) => void) => () => void;
}

export interface AgentState {
  readonly ready: boolean;
  readonly status: Obj | null;
  readonly candidates: readonly Obj[] | null;
  readonly runs: Readonly<Record<string, RunView>>;
  readonly order: readonly string[];
  readonly activeRunId: string | null;
  readonly starting: boolean;
  readonly startError: { readonly rule: string; readonly message: string } | null;
  readonly notice: string | null;
  readonly noticeShown: boolean;
  /** The in-page stand-in answers instead of the back end (development builds only). */
  readonly isMock: boolean;
}

/** Where a window keeps the ids of its runs, so that a reloaded page finds them again. */
export interface RunMemory {
  load(): string[];
  save(ids: readonly string[]): void;
}

const NO_MEMORY: RunMemory = { load: () => [], save: () => undefined };
const MEMORY_KEY = "varnhelm.agent.runs";
/** The back end keeps 20 ended runs; a window never needs more ids than that and its live ones. */
const MEMORY_MAX = 40;

/** The page's session storage: it outlives a reload of the window's page, never the window. */
export function sessionMemory(): RunMemory {
  return {
    load: () => {
      try {
        const got: unknown = JSON.parse(sessionStorage.getItem(MEMORY_KEY) ?? "[]");
        return Array.isArray(got) ? got.filter((id): id is string => typeof id === "string").slice(-MEMORY_MAX) : [];
      } catch {
        return [];
      }
    },
    save: (ids) => {
      try { sessionStorage.setItem(MEMORY_KEY, JSON.stringify(ids.slice(-MEMORY_MAX))); } catch { /* the runs are only not found again */ }
    },
  };
}

export const EMPTY_AGENT: AgentState = {
  ready: false, status: null, candidates: null, runs: {}, order: [], activeRunId: null,
  starting: false, startError: null, notice: null, noticeShown: false, isMock: false,
};

/** A per-run answer: accepted, or refused with the back end's error. */
export type Answer = { readonly ok: true; readonly reply: Obj } | { readonly ok: false; readonly code: string; readonly message: string; readonly reply?: Obj };

const errorText = (e: unknown): string | null => (e instanceof Error && e.message !== "" ? e.message : null);

function answerOf(value: unknown): Answer {
  const reply = isObj(value) ? value : {};
  if (reply.ok === false) {
    const err = isObj(reply.error) ? reply.error : {};
    return { ok: false, code: str(err.code, "failed"), message: str(err.message), reply };
  }
  return { ok: true, reply };
}

export class AgentStore {
  private state: AgentState = EMPTY_AGENT;
  private readonly listeners = new Set<() => void>();
  private readonly waiting = new Map<string, Obj[]>();
  /** Events of runs whose snapshot is on its way, replayed onto it when it comes. */
  private readonly resyncing = new Map<string, Obj[]>();
  private started: Promise<void> | null = null;

  private waitingNow = false;

  /** `onWaiting` hears each change of the chip to waiting (the window shows one desktop notice when in the background). */
  constructor(private readonly api: AgentChannels, private readonly onWaiting: () => void = () => undefined, mock = false,
    private readonly memory: RunMemory = NO_MEMORY) {
    this.state = { ...EMPTY_AGENT, isMock: mock };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): AgentState => this.state;

  private set(patch: Partial<AgentState>): void {
    this.state = { ...this.state, ...patch };
    const waiting = chipOf(this.state)?.waiting === true;
    const turned = waiting && !this.waitingNow;
    this.waitingNow = waiting;
    for (const l of [...this.listeners]) l();
    if (turned) this.onWaiting();
  }

  private setRun(view: RunView): void {
    this.set({ runs: { ...this.state.runs, [view.runId]: view } });
  }

  init(): Promise<void> {
    if (!this.started) {
      this.api.onEvent((ev) => this.onEvent(ev));
      this.api.onState((status) => { if (isObj(status)) this.set({ status }); });
      this.set({ ready: true });
      this.started = Promise.all([this.loadStatus(), this.loadCandidates(), this.restore()]).then(() => undefined);
    }
    return this.started;
  }

  private onEvent(raw: unknown): void {
    if (!isObj(raw)) return;
    const runId = str(raw.runId);
    const view = this.state.runs[runId];
    if (!view) {
      const list = this.waiting.get(runId) ?? [];
      if (list.length < MAX_WAITING) list.push(raw);
      this.waiting.set(runId, list);
      return;
    }
    const held = this.resyncing.get(runId);
    if (held && held.length < MAX_WAITING) held.push(raw);
    const got = receive(view, raw);
    if (got.view !== view) this.setRun(got.view);
    if (got.askSnapshot) void this.resync(runId);
  }

  /** Rebuilds the views of the runs this window had before its page was loaded again. */
  private async restore(): Promise<void> {
    for (const runId of this.memory.load()) {
      if (this.state.runs[runId]) continue;
      let snap: unknown = null;
      try { snap = await this.api.snapshot(runId); } catch { /* gone with the back end */ }
      if (isObj(snap) && !this.state.runs[runId]) this.adopt(runId, fromSnapshot(snap, runId));
    }
    this.memory.save(this.state.order);
  }

  /** Shows a run built from its snapshot, with the events that came before it. */
  private adopt(runId: string, built: RunView): void {
    let view = built;
    let resync = false;
    for (const ev of this.waiting.get(runId) ?? []) {
      const got = receive(view, ev);
      view = got.view;
      resync ||= got.askSnapshot;
    }
    this.waiting.delete(runId);
    this.set({
      runs: { ...this.state.runs, [runId]: view }, activeRunId: runId,
      order: this.state.order.includes(runId) ? this.state.order : [...this.state.order, runId],
    });
    this.memory.save(this.state.order);
    if (resync) void this.resync(runId);
  }

  /**
   * Rebuilds a run from its snapshot. The events that come while it is on its
   * way are replayed onto it: those it holds are passed over, and those after
   * it, which the view out of step could not apply, are not lost to a second gap.
   */
  private async resync(runId: string): Promise<void> {
    if (this.resyncing.has(runId)) return;
    this.resyncing.set(runId, []);
    let again = false;
    try {
      const snap = await this.api.snapshot(runId);
      if (!isObj(snap) || !this.state.runs[runId]) return;
      let view = fromSnapshot(snap, runId);
      for (const ev of this.resyncing.get(runId) ?? []) {
        const got = receive(view, ev);
        view = got.view;
        again ||= got.askSnapshot;
      }
      this.setRun(view);
    } catch {
      // The view stays marked out of step.
    } finally {
      this.resyncing.delete(runId);
    }
    if (again) void this.resync(runId);
  }

  async loadStatus(): Promise<void> {
    try {
      const status = await this.api.status();
      if (isObj(status)) this.set({ status });
    } catch {
      // The last status stays.
    }
  }

  async loadCandidates(): Promise<void> {
    try {
      const got = await this.api.servers();
      const rows = Array.isArray(got) ? got : isObj(got) && Array.isArray(got.sessions) ? got.sessions : [];
      this.set({ candidates: rows.filter(isObj) });
    } catch {
      if (this.state.candidates === null) this.set({ candidates: [] });
    }
  }

  /**
   * Checks a provider never checked for tool calls, then starts when it takes
   * them; otherwise the check's own words are the start's error.
   */
  async probeAndStart(profileId: string, goal: string, sessionIds: readonly string[], readOnly: boolean, limits?: Obj): Promise<void> {
    if (this.state.starting) return;
    this.set({ starting: true, startError: null });
    let result = "";
    let message = "";
    try {
      const reply = await this.api.probe(profileId);
      const r = isObj(reply) ? reply : {};
      result = str(r.result);
      message = isObj(r.error) ? str(r.error.message) : "";
    } catch (e) {
      message = errorText(e) ?? "";
    }
    this.set({ starting: false });
    if (result === "native" || result === "text") return this.startRun(goal, sessionIds, readOnly, limits);
    this.set({ startError: { rule: "toolsUnavailable", message: message || t("agent.model.blockTools") } });
    void this.loadStatus();
  }

  async startRun(goal: string, sessionIds: readonly string[], readOnly: boolean, limits?: Obj): Promise<void> {
    if (this.state.starting) return;
    this.set({ starting: true, startError: null });
    try {
      const reply = await this.api.start(limits && Object.keys(limits).length > 0 ? { goal, sessionIds, readOnly, limits } : { goal, sessionIds, readOnly });
      const r = isObj(reply) ? reply : {};
      if (r.ok === false || !isObj(r.snapshot)) {
        const err = isObj(r.error) ? r.error : {};
        this.set({ starting: false, startError: { rule: str(err.rule, str(err.code, "invalid")), message: str(err.message) } });
        void this.loadStatus();
        return;
      }
      const runId = str(r.runId, str(r.snapshot.runId));
      this.set({ starting: false });
      this.adopt(runId, fromSnapshot(r.snapshot, runId));
      void this.loadStatus();
    } catch (e) {
      this.set({ starting: false, startError: { rule: "invalid", message: errorText(e) ?? t("agent.store.startFailed") } });
    }
  }

  closeRun(runId: string): void {
    const view = this.state.runs[runId];
    if (!view || view.state !== "ended") return;
    const runs = { ...this.state.runs };
    delete runs[runId];
    const order = this.state.order.filter((id) => id !== runId);
    const activeRunId = this.state.activeRunId === runId ? (order[order.length - 1] ?? null) : this.state.activeRunId;
    this.set({ runs, order, activeRunId });
    this.memory.save(order);
  }

  clearStartError(): void { this.set({ startError: null }); }
  dismissNotice(): void { this.set({ notice: null }); }

  /** Sends a per-run request; failures become a refusal with the fallback text. */
  private async ask(run: () => Promise<unknown>, fallbackKey: string): Promise<Answer> {
    try {
      return answerOf(await run());
    } catch (e) {
      return { ok: false, code: "request", message: errorText(e) ?? t(fallbackKey) };
    }
  }

  /** Like `ask`, and a refusal goes to the store's notice line. */
  private async noticed(run: () => Promise<unknown>, fallbackKey: string): Promise<Answer> {
    const a = await this.ask(run, fallbackKey);
    if (!a.ok) this.set({ notice: a.code === "request" ? t(fallbackKey) : a.message || t(fallbackKey) });
    return a;
  }

  approve(body: Obj): Promise<Answer> { return this.ask(() => this.api.approve(body), "agent.store.approveFailed"); }
  deny(runId: string, toolCallId: string, note?: string): Promise<Answer> {
    return this.ask(() => (note === undefined ? this.api.deny(runId, toolCallId) : this.api.deny(runId, toolCallId, note)), "agent.store.denyFailed");
  }
  async edit(runId: string, toolCallId: string, command: string): Promise<Answer> {
    const a = await this.ask(() => this.api.edit({ runId, toolCallId, command }), "agent.store.recheckFailed");
    if (a.ok && isObj(a.reply.proposal)) {
      const view = this.state.runs[runId];
      if (view) {
        const card = a.reply.proposal;
        this.setRun({
          ...view, openProposal: card, state: "awaitingApproval",
          timeline: view.timeline.map((e) => (e.kind === "step" && e.toolCallId === str(card.toolCallId) ? { ...e, proposal: card, status: "open" } : e)),
        });
      }
    }
    return a;
  }
  continueRun(runId: string, word: string): Promise<Answer> { return this.noticed(() => this.api.continue(runId, word), "agent.store.continueFailed"); }
  revokeGrant(runId: string, grantId: string): Promise<Answer> { return this.noticed(() => this.api.revokeGrant(runId, grantId), "agent.store.revokeFailed"); }
  addServer(runId: string, sessionId: string): Promise<Answer> { return this.noticed(() => this.api.addServer(runId, sessionId), "agent.store.addServerFailed"); }

  async interject(runId: string, text: string): Promise<Answer> {
    const a = await this.noticed(() => this.api.interject(runId, text), "agent.store.interjectFailed");
    const view = this.state.runs[runId];
    if (a.ok && view) this.setRun({ ...view, timeline: [...view.timeline, { id: `u${Date.now()}-${view.timeline.length}`, at: Date.now(), kind: "user", text }] });
    return a;
  }

  async answer(runId: string, toolCallId: string, text: string): Promise<Answer> {
    const a = await this.noticed(() => this.api.answer(runId, toolCallId, text), "agent.store.answerFailed");
    const view = this.state.runs[runId];
    if (a.ok && view) {
      const timeline = view.timeline.map((e) => (e.kind === "ask" && e.toolCallId === toolCallId && e.answer === null ? { ...e, answer: text } : e));
      this.setRun({ ...view, openAsk: null, timeline });
    }
    return a;
  }

  async stop(runId: string): Promise<void> {
    try { await this.api.stop(runId); } catch { this.set({ notice: t("agent.store.stopFailed") }); }
  }

  async stopAll(): Promise<void> {
    try { await this.api.stopAll(); } catch { this.set({ notice: t("agent.store.stopFailed") }); }
    await this.loadStatus();
  }

  async rearm(): Promise<void> {
    try { await this.api.rearm(); } catch { this.set({ notice: t("agent.store.rearmFailed") }); }
    await this.loadStatus();
  }

  ackNotice(): void {
    const status = this.state.status;
    this.set({ noticeShown: true, ...(status ? { status: { ...status, noticeNeeded: false } } : {}) });
    this.api.ackNotice().catch(() => undefined);
  }

  /** Marks a hand-off entry and tells the back end how the command left the card. */
  handoff(runId: string, toolCallId: string, done: "inserted" | "copied" | "told"): void {
    const view = this.state.runs[runId];
    if (view) {
      this.setRun({ ...view, timeline: view.timeline.map((e) => (e.kind === "handoff" && e.toolCallId === toolCallId ? { ...e, done } : e)) });
    }
    if (done !== "told") {
      try { void Promise.resolve(this.api.handoff(runId, toolCallId, done)).catch(() => undefined); } catch { /* sent without a reply */ }
    }
  }

  async raw(runId: string, toolCallId: string): Promise<{ stdout: string; stderr: string } | null> {
    try {
      const r = await this.api.raw(runId, toolCallId);
      return isObj(r) ? { stdout: str(r.stdout), stderr: str(r.stderr) } : null;
    } catch {
      return null;
    }
  }
}

const stores = new WeakMap<FrameStore, AgentStore>();

/** The window's one agent store, made on first use. */
/** Development builds answer from the in-page stand-in for "?agentMock=1"; never otherwise. */
function wantsMock(): boolean {
  return typeof location !== "undefined" && new URLSearchParams(location.search).get("agentMock") === "1";
}

export function agentStoreOf(frame: FrameStore): AgentStore | null {
  const found = stores.get(frame);
  if (found) return found;
  // The literal test lets release builds drop the stand-in entirely.
  const mock = import.meta.env.DEV ? wantsMock() : false;
  const api = mock ? mockChannels() : (frame.api?.aiAgent as unknown as AgentChannels | undefined);
  if (!api) return null;
  const store = new AgentStore(api, () => {
    if (typeof document !== "undefined" && document.hasFocus()) return;
    try { void Promise.resolve(frame.api?.win.notifyAgentWaiting()).catch(() => undefined); } catch { /* a notice is never owed */ }
  }, mock, mock ? undefined : sessionMemory());
  stores.set(frame, store);
  return store;
}

export function useAgentStore(): AgentStore | null {
  return agentStoreOf(useFrameStore());
}

const noop = () => () => undefined;

export function useAgent(store: AgentStore | null): AgentState {
  return useSyncExternalStore(store ? store.subscribe : noop, store ? store.getState : () => EMPTY_AGENT);
}

/** The chip over this window's runs that have not ended. */
export type Chip = null | { readonly waiting: boolean; readonly key: string };

export function chipOf(state: AgentState): Chip {
  const live = Object.values(state.runs).filter((r) => r.state !== "ended");
  if (live.length === 0) return null;
  const awaiting = live.some((r) => r.state === "awaitingApproval");
  const waiting = awaiting || live.some((r) => r.state === "paused" || r.openAsk !== null);
  const key = awaiting ? "agent.model.chipWaitingApproval" : waiting ? "agent.model.chipNeedsYou"
    : live.length > 1 ? "agent.model.chipRunningMany" : "agent.model.chipRunning";
  return { waiting, key };
}
