/*
 * The window's MCP store: the status, the client list, the inbox and the
 * latest notices. It follows "mcp:state" and "mcp:event" and re-reads after
 * its own actions; it never polls.
 */
import { useSyncExternalStore } from "react";
import { useFrameStore } from "../frame/FrameContext";
import type { FrameStore } from "../frame/store";
import { translate as t } from "../i18n";
import { isNotImplemented } from "../ipc/request";
import { demoChannels } from "./demo";
import { guardApi } from "../guard/api";
import { applyInboxEvent, EMPTY_INBOX, fromSnapshot, missingDocument, withProposal, type InboxModel } from "./inbox";
import { isObj, readClients, readStatus, type ClientRecord, type McpStatus, type Obj, type Scope } from "./model";

type Call = (...args: unknown[]) => Promise<unknown>;

/** The members of the facade's `mcp` namespace the store uses. */
export interface McpChannels {
  readonly status: Call;
  readonly setEnabled: Call;
  readonly recopyBridge: Call;
  readonly registerHints: Call;
  readonly clients: Call;
  readonly pairSubmitCode: Call;
  readonly pairAllow: Call;
  readonly pairDeny: Call;
  readonly ackNotice: Call;
  readonly setScope: Call;
  readonly rename: Call;
  readonly rotate: Call;
  readonly revoke: Call;
  readonly revokeAll: Call;
  readonly inbox: Call;
  readonly cardShown: (requestId: string, visible: boolean) => void;
  readonly approve: Call;
  readonly deny: Call;
  readonly edit: Call;
  readonly continueConnection: Call;
  readonly stopClient: Call;
  readonly pauseServer: Call;
  readonly stopAll: Call;
  readonly rearm: Call;
  readonly onState: (handler: (status: unknown) => void) => () => void;
  readonly onEvent: (handler: (event: unknown) => void) => () => void;
}

export interface McpNotice {
  readonly id: number;
  readonly kind: string;
  readonly message: string;
  readonly clientId: string | null;
}

export interface McpState {
  readonly ready: boolean;
  /** The in-page stand-in answers instead of the back end. */
  readonly isMock: boolean;
  readonly status: McpStatus | null;
  readonly clients: readonly ClientRecord[];
  readonly inbox: InboxModel;
  /** The request the user opened from the list. */
  readonly picked: string | null;
  readonly notices: readonly McpNotice[];
}

/** The answer to an approval: the back end's refusal comes with its code and any wait. */
export type ApproveAnswer = { readonly ok: true } | { readonly ok: false; readonly code: string; readonly message: string; readonly retryAfterMs: number };

export interface Reply {
  readonly ok: boolean;
  readonly error?: { readonly code: string; readonly message: string; readonly wrongCount?: number; readonly closed?: boolean };
  readonly [member: string]: unknown;
}

export const EMPTY_MCP: McpState = { ready: false, isMock: false, status: null, clients: [], inbox: EMPTY_INBOX, picked: null, notices: [] };

const MAX_NOTICES = 5;

/** The message of a failed call; a channel the back end lacks has none. */
function failureText(error: unknown): string | null {
  if (isNotImplemented(error)) return null;
  return error instanceof Error && error.message !== "" ? error.message : null;
}

/** A reply as it came, or the failure as an "ok": false reply. */
function asReply(value: unknown): Reply {
  return isObj(value) && typeof value.ok === "boolean" ? (value as unknown as Reply) : { ok: true };
}

const failed = (code: string, message: string): Reply => ({ ok: false, error: { code, message } });

export class McpStore {
  private state: McpState = EMPTY_MCP;
  private readonly listeners = new Set<() => void>();
  private readonly inboxListeners = new Set<() => void>();
  private started: Promise<void> | null = null;
  private noticeCount = 0;
  /** Requests whose missing document was asked for once already. */
  private readonly docAsked = new Set<string>();
  private refreshing: Promise<void> | null = null;

  constructor(private readonly api: McpChannels, mock = false, private readonly resolveGuard: Call = guardApi.resolve) {
    this.state = { ...EMPTY_MCP, isMock: mock };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): McpState => this.state;

  /** Hears the back end asking to show the inbox ("focusInbox"). */
  onFocusInbox(listener: () => void): () => void {
    this.inboxListeners.add(listener);
    return () => this.inboxListeners.delete(listener);
  }

  private set(patch: Partial<McpState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  /** Subscribes to the events and loads everything once; later calls share the first run. */
  init(): Promise<void> {
    if (!this.started) {
      this.api.onState((status) => this.set({ status: readStatus(status) }));
      this.api.onEvent((event) => this.onEvent(event));
      this.set({ ready: true });
      this.started = this.refreshAll();
    }
    return this.started;
  }

  private onEvent(event: unknown): void {
    if (!isObj(event)) return;
    switch (event.type) {
      case "clients":
        this.set({ clients: readClients(event.clients) });
        this.followNumber(event);
        return;
      case "notice": {
        const notice: McpNotice = {
          id: ++this.noticeCount,
          kind: typeof event.kind === "string" ? event.kind : "",
          message: typeof event.message === "string" ? event.message : "",
          clientId: typeof event.clientId === "string" ? event.clientId : null,
        };
        this.set({ notices: [...this.state.notices, notice].slice(-MAX_NOTICES) });
        this.followNumber(event);
        return;
      }
      case "focusInbox":
        for (const l of [...this.inboxListeners]) l();
        return;
      default:
        this.followNumber(event);
    }
  }

  /**
   * Every event of the channel is numbered in one sequence: one the inbox
   * does not use still counts, or a card's event lost just before it would
   * go unnoticed.
   */
  private followNumber(event: Obj): void {
    const before = this.state.inbox;
    const inbox = applyInboxEvent(before, event, Date.now());
    if (inbox !== before) this.setInbox(inbox);
  }

  /** Takes a new inbox, keeps the pick while its item lives and repairs a gap or a missing document by a refresh. */
  private setInbox(inbox: InboxModel): void {
    const picked = this.state.picked !== null && inbox.items.some((i) => i.requestId === this.state.picked) ? this.state.picked : null;
    this.set({ inbox, picked });
    if (inbox.gap) {
      void this.refreshInbox();
      return;
    }
    const missing = missingDocument(inbox);
    if (missing !== null && !this.docAsked.has(missing)) {
      this.docAsked.add(missing);
      void this.refreshInbox();
    }
  }

  pick(requestId: string | null): void {
    this.set({ picked: requestId !== null && this.state.inbox.items.some((i) => i.requestId === requestId) ? requestId : null });
  }

  async refreshStatus(): Promise<void> {
    try {
      this.set({ status: readStatus(await this.api.status()) });
    } catch {
      // The last status stays.
    }
  }

  async refreshClients(): Promise<void> {
    try {
      this.set({ clients: readClients(await this.api.clients()) });
    } catch {
      // The last list stays.
    }
  }

  /** Rebuilds the inbox from a snapshot; a refresh already under way is shared. Failures leave the last inbox. */
  refreshInbox(): Promise<void> {
    this.refreshing ??= (async () => {
      let snapshot: unknown;
      try {
        snapshot = await this.api.inbox();
      } catch {
        return;
      } finally {
        this.refreshing = null;
      }
      this.setInbox(fromSnapshot(snapshot));
    })();
    return this.refreshing;
  }

  async refreshAll(): Promise<void> {
    await Promise.all([this.refreshStatus(), this.refreshClients(), this.refreshInbox()]);
  }

  /** Runs an action whose reply the caller shows; a failed call becomes an "internal" reply. */
  private async replyOf(run: () => Promise<unknown>, fallbackKey: string, after: () => Promise<void>): Promise<Reply> {
    let reply: Reply;
    try {
      reply = asReply(await run());
    } catch (e) {
      reply = failed("internal", failureText(e) ?? t(fallbackKey));
    }
    await after();
    return reply;
  }

  /** Runs an action that reports nothing, then the refreshes, also after a failure. */
  private async quiet(run: () => Promise<unknown>, ...after: (() => Promise<void>)[]): Promise<void> {
    try {
      await run();
    } catch {
      // Nothing to report: the refreshes show what happened.
    }
    await Promise.all(after.map((f) => f()));
  }

  setEnabled(on: boolean): Promise<Reply> {
    return this.replyOf(() => this.api.setEnabled(on), "mcp.store.changeFailed", () => this.refreshStatus());
  }

  stopAll(): Promise<void> {
    return this.quiet(() => this.api.stopAll(), () => this.refreshStatus(), () => this.refreshClients(), () => this.refreshInbox());
  }

  rearm(): Promise<void> {
    return this.quiet(() => this.api.rearm(), () => this.refreshStatus());
  }

  revokeClient(id: string): Promise<void> {
    return this.quiet(() => this.api.revoke(id), () => this.refreshClients(), () => this.refreshInbox(), () => this.refreshStatus());
  }

  revokeAllClients(): Promise<void> {
    return this.quiet(() => this.api.revokeAll(), () => this.refreshClients(), () => this.refreshInbox(), () => this.refreshStatus());
  }

  stopClient(id: string): Promise<void> {
    return this.quiet(() => this.api.stopClient(id), () => this.refreshClients(), () => this.refreshStatus());
  }

  setClientScope(id: string, scope: Scope): Promise<Reply> {
    return this.replyOf(() => this.api.setScope(id, scope), "mcp.store.scopeFailed", () => this.refreshClients());
  }

  renameClient(id: string, name: string): Promise<Reply> {
    return this.replyOf(() => this.api.rename(id, name), "mcp.store.renameFailed", () => this.refreshClients());
  }

  rotateClient(id: string): Promise<Reply> {
    return this.replyOf(() => this.api.rotate(id), "mcp.store.rotateFailed", () => this.refreshClients());
  }

  /** Tells the back end whether the card is in front of the user; nothing is awaited. */
  cardShown(requestId: string, visible: boolean): void {
    try {
      this.api.cardShown(requestId, visible);
    } catch {
      // The back end's gate stays closed without the report.
    }
  }

  /**
   * Approves a card: first the guard's confirmation when it needs a person,
   * then "mcp:approve" with the digests the user looked at.
   */
  async approve(doc: Obj, typed: string | null, allowSensitive: boolean): Promise<ApproveAnswer> {
    const guard = isObj(doc.guard) ? doc.guard : {};
    const checkId = typeof guard.checkId === "string" ? guard.checkId : "";
    if (guard.needsHuman === true) {
      let res: unknown;
      try {
        res = await this.resolveGuard(checkId, typed !== null ? { outcome: "proceed", typed } : { outcome: "proceed" });
      } catch (e) {
        return { ok: false, code: "guardNotResolved", message: failureText(e) ?? t("mcp.store.approveFailed"), retryAfterMs: 0 };
      }
      if (isObj(res) && res.ok === false) {
        const err = isObj(res.error) ? res.error : {};
        const message = typeof err.message === "string" && err.message !== "" ? err.message : t("mcp.store.approveFailed");
        return { ok: false, code: err.code === "expired" ? "expired" : "guardNotResolved", message, retryAfterMs: 0 };
      }
    }
    const body: Obj = {
      requestId: doc.requestId, commandSha256: doc.commandSha256, scriptSha256: doc.scriptSha256, guardCheckId: checkId,
      ...(allowSensitive && doc.sensitiveAllowable === true ? { allowSensitive: true } : {}),
    };
    let reply: Reply;
    try {
      reply = asReply(await this.api.approve(body));
    } catch {
      return { ok: false, code: "internal", message: t("mcp.store.approveFailed"), retryAfterMs: 0 };
    }
    if (reply.ok) return { ok: true };
    const err: Obj = isObj(reply.error) ? reply.error : {};
    return {
      ok: false, code: typeof err.code === "string" ? err.code : "internal",
      message: typeof err.message === "string" && err.message !== "" ? err.message : t("mcp.store.approveFailed"),
      retryAfterMs: typeof err.retryAfterMs === "number" && err.retryAfterMs > 0 ? err.retryAfterMs : 0,
    };
  }

  /** Denies a card; the note goes trimmed, and not at all when nothing is left. */
  async deny(requestId: string, note?: string): Promise<Reply> {
    const trimmed = note?.trim() ?? "";
    try {
      return asReply(await (trimmed !== "" ? this.api.deny(requestId, trimmed) : this.api.deny(requestId)));
    } catch {
      return failed("internal", t("mcp.store.denyFailed"));
    }
  }

  /** Sends an edited command; the returned document replaces the card at once, before its proposal event comes. */
  async edit(requestId: string, command: string): Promise<Reply> {
    let reply: Reply;
    try {
      reply = asReply(await this.api.edit({ requestId, command }));
    } catch {
      return failed("internal", t("mcp.store.recheckFailed"));
    }
    // Applied without an event number: the back end's own event for the edit
    // may already have come, and a made-up number would swallow the next one.
    if (reply.ok && isObj(reply.proposal)) this.setInbox(withProposal(this.state.inbox, reply.proposal, Date.now()));
    return reply;
  }

  async continueConnection(connectionId: string): Promise<Reply> {
    try {
      return asReply(await this.api.continueConnection(connectionId));
    } catch {
      return failed("internal", t("mcp.store.sendFailed"));
    }
  }

  /** Holds back this server's requests; a failure changes nothing to show. */
  pauseServer(sessionId: string): Promise<void> {
    return this.quiet(() => this.api.pauseServer(sessionId, true));
  }

  dismissNotice(id: number): void {
    this.set({ notices: this.state.notices.filter((n) => n.id !== id) });
  }

  /** Copies the bridge again; the reply's message when it failed, else null. The status is re-read either way. */
  async recopyBridge(): Promise<string | null> {
    let problem: string | null = null;
    try {
      const reply = asReply(await this.api.recopyBridge());
      problem = !reply.ok && reply.error?.message ? reply.error.message : null;
    } catch (e) {
      problem = failureText(e);
    }
    await this.refreshStatus();
    return problem;
  }

  /** The registration hints; a failed call gives none. */
  async registerHints(): Promise<Obj[]> {
    try {
      const hints = await this.api.registerHints();
      return Array.isArray(hints) ? hints.filter(isObj) : [];
    } catch {
      return [];
    }
  }

  async submitPairCode(pairId: string, digits: string): Promise<Reply> {
    try {
      return asReply(await this.api.pairSubmitCode(pairId, digits));
    } catch {
      return failed("unknown", t("mcp.store.codeFailed"));
    }
  }

  async allowPair(pairId: string, displayName: string, scope: Scope): Promise<Reply> {
    let reply: Reply;
    try {
      reply = asReply(await this.api.pairAllow({ pairId, displayName, scope }));
    } catch {
      return failed("unknown", t("mcp.store.allowFailed"));
    }
    if (reply.ok) await this.refreshClients();
    return reply;
  }

  /** The first-use notice was read; the status then no longer asks for it. */
  ackNotice(): Promise<void> {
    return this.quiet(() => this.api.ackNotice(), () => this.refreshStatus());
  }

  async denyPair(pairId: string): Promise<void> {
    await this.api.pairDeny(pairId).catch(() => undefined);
  }
}

const stores = new WeakMap<FrameStore, McpStore>();

/** Development builds answer from the in-page stand-in for "?mcpMock=1", or when the facade has no MCP channels. */
function demoScenario(frame: FrameStore): string | null {
  if (!import.meta.env.DEV || typeof location === "undefined") return null;
  const query = new URLSearchParams(location.search);
  return query.get("mcpMock") === "1" || !frame.api?.mcp ? (query.get("scenario") ?? "empty") : null;
}

/** The window's one MCP store, made on first use. */
export function mcpStoreOf(frame: FrameStore): McpStore | null {
  const found = stores.get(frame);
  if (found) return found;
  const scenario = demoScenario(frame);
  const api = scenario !== null ? demoChannels(scenario) : (frame.api?.mcp as unknown as McpChannels | undefined);
  if (!api) return null;
  const store = new McpStore(api, scenario !== null);
  stores.set(frame, store);
  return store;
}

const noop = () => () => undefined;

export function useMcpStore(): McpStore | null {
  return mcpStoreOf(useFrameStore());
}

/** Subscribes the view to the store and gives its state. */
export function useMcp(store: McpStore | null): McpState {
  return useSyncExternalStore(store ? store.subscribe : noop, store ? store.getState : () => EMPTY_MCP);
}
