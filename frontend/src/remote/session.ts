/*
 * One start of a remote tab's session: it subscribes to the session's
 * events before it asks for the session, so that no state is missed, then
 * re-attaches or connects and feeds every state record of its session to
 * the view in order. A later start or the view going away ends it; every
 * late answer of an ended start is ignored.
 */
import { hasDetail } from "../ipc/request";
import { readState, type RemoteState } from "./model";

/** The remote namespace of the facade, as far as a session start uses it. */
export interface RemoteApi {
  connect(request: Record<string, unknown>): Promise<unknown>;
  attach(sessionId: string, options?: Record<string, unknown>): Promise<unknown>;
  close(sessionId: string): Promise<unknown>;
  onState(callback: (record: unknown) => void): () => void;
  onDetached(callback: (sessionId: unknown) => void): () => void;
}

export interface SessionHooks {
  /** Applies one state record of this session. */
  readonly record: (record: RemoteState) => void;
  readonly sessionId: (id: string | null) => void;
  /** The connect request failed: its text. */
  readonly failed: (text: string) => void;
  /** Asks the frame to unlock the vault; whether the user did. */
  readonly unlockVault: () => Promise<boolean>;
  /** The desktop size to ask for (RDP), if any. */
  readonly desktop?: () => Record<string, unknown> | undefined;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class SessionStart {
  private ended = false;
  private id: string | null = null;
  private early: unknown[] = [];
  private readonly offs: (() => void)[];

  constructor(
    private readonly api: RemoteApi,
    private readonly serverId: string,
    private readonly hooks: SessionHooks,
  ) {
    this.offs = [
      api.onState((value) => {
        if (this.ended) return;
        if (this.id === null) this.early.push(value);
        else this.take(value);
      }),
      api.onDetached((value) => {
        if (!this.ended && this.id !== null && value === this.id) void this.reattach();
      }),
    ];
  }

  get sessionId(): string | null {
    return this.id;
  }

  get live(): boolean {
    return !this.ended;
  }

  /** Re-attaches `restoreId` when given, else (or when that gives nothing) connects. */
  async run(restoreId: string | null): Promise<void> {
    if (restoreId) {
      const record = await this.api.attach(restoreId).then(readState, () => null);
      if (this.ended) return;
      if (record) {
        this.adopt(restoreId, record);
        return;
      }
    }
    const desktop = this.hooks.desktop?.();
    const request = { serverId: this.serverId, ...(desktop ? { desktop } : {}) };
    let answer: unknown;
    try {
      answer = await this.api.connect(request);
    } catch (e) {
      if (this.ended) return;
      if (!hasDetail(e, "vault_locked")) return this.hooks.failed(errorText(e));
      const unlocked = await this.hooks.unlockVault();
      if (this.ended) return;
      try {
        answer = await this.api.connect(unlocked ? request : { ...request, skipVault: true });
      } catch (again) {
        if (!this.ended) this.hooks.failed(errorText(again));
        return;
      }
    }
    if (this.ended) {
      const id = (answer as { sessionId?: unknown } | null)?.sessionId;
      if (typeof id === "string") void this.api.close(id).catch(() => undefined);
      return;
    }
    const a = answer as { sessionId?: unknown; state?: unknown } | null;
    const record = readState(a?.state);
    if (typeof a?.sessionId !== "string") return this.hooks.failed("remote:connect gave no session");
    this.adopt(a.sessionId, record);
  }

  /**
   * Attaches again (retry, password, unlock); false when the back end has no
   * such session or refused, so that the view connects afresh.
   */
  async reattach(options?: Record<string, unknown>): Promise<boolean> {
    const id = this.id;
    if (!id) return false;
    const record = await this.api.attach(id, options).then(readState, () => null);
    if (this.ended) return true;
    if (!record) return false;
    this.hooks.record(record);
    return true;
  }

  /** Ends this start; `close` also ends the session on the back end. */
  end(close: boolean): void {
    if (this.ended) return;
    this.ended = true;
    for (const off of this.offs) off();
    this.early = [];
    if (close && this.id) void this.api.close(this.id).catch(() => undefined);
  }

  private adopt(id: string, record: RemoteState | null) {
    this.id = id;
    this.hooks.sessionId(id);
    if (record) this.hooks.record(record);
    const early = this.early;
    this.early = [];
    for (const value of early) {
      if (this.ended) return;
      this.take(value);
    }
  }

  private take(value: unknown) {
    const record = readState(value);
    if (record && record.sessionId === this.id) this.hooks.record(record);
  }
}
