import { translate } from "../i18n";
import { readError, summaryBits, type AiError, type Preview } from "./model";

/*
 * The window's AI conversations: previews, the preview-then-send road, the
 * streamed answers assembled in order, the one pending dialog and the
 * inline bar's state. Held in memory only.
 */

/** The channels the store calls, as the facade's `ai` namespace offers them. */
export interface AiChannels {
  status(): Promise<unknown>;
  profiles(): Promise<unknown>;
  onState(handler: (status: unknown) => void): () => void;
  preview(input: unknown): Promise<unknown>;
  unhide(previewId: string, spanIds: readonly string[]): Promise<unknown>;
  send(previewId: string, sha256: string): Promise<unknown>;
  cancel(requestId: string): void;
  onStream(handler: (event: unknown) => void): () => void;
  endConversation(conversationId: string): void;
  attach(input: unknown): Promise<unknown>;
}

/** What the window does for the AI views. */
export interface AiHost {
  unlockVault(): Promise<boolean>;
  setupMaster(): void;
  openSettings(row: string): void;
  openPanel(): void;
  openLink(url: string): void;
  copy(text: string): Promise<boolean>;
  toast(tone: "success" | "warn" | "error" | "info", text: string): void;
  /** The "ai" settings section and the policy's AI area, as now. */
  aiSettings(): Readonly<Record<string, unknown>>;
  aiPolicy(): Readonly<Record<string, unknown>>;
  /** Records a seen notice in the "ai" settings: a profile id, or the full-text note. */
  markSeen(notice: { profileId: string } | { fullText: true }): Promise<void>;
}

export type Candidate =
  | { readonly kind: "serverInfo"; readonly sessionId: string; readonly promptLine?: string }
  | { readonly kind: "selection"; readonly sessionId: string; readonly text: string }
  | { readonly kind: "terminalLines"; readonly sessionId: string; readonly text: string; readonly lines: number; readonly altScreen?: boolean }
  | { readonly kind: "file"; readonly attachId: string };

export interface RequestInput {
  readonly purpose: "chat" | "explain" | "errorExplain" | "generate";
  readonly question: string;
  readonly label?: string;
  readonly candidates: readonly Candidate[];
  readonly profileId?: string | null;
}

export interface Block {
  readonly index: number;
  readonly lang: string;
  readonly text: string;
  readonly lines: number;
  readonly hasRedactionMark: boolean;
}

export interface StreamEvent {
  readonly requestId: string;
  readonly seq: number;
  readonly kind: string;
  readonly [member: string]: unknown;
}

export interface StreamState {
  readonly text: string;
  readonly thinking: string;
  readonly status: string;
  readonly next: number;
  readonly held: readonly StreamEvent[];
  readonly queuePosition?: number;
  readonly blocks?: readonly Block[];
  readonly usage?: { readonly in: number; readonly out: number };
  readonly error?: AiError;
  readonly durationMs?: number;
  readonly stopReason?: string;
  readonly truncatedByLimit?: boolean;
}

export type Message =
  | { readonly id: string; readonly role: "user"; readonly text: string; readonly purpose: string; readonly summary: string }
  | { readonly id: string; readonly role: "assistant"; readonly purpose: string; readonly requestId: string; readonly stream: StreamState; readonly retry: RequestInput }
  | { readonly id: string; readonly role: "assistant"; readonly purpose: string; readonly error: AiError; readonly retry: RequestInput };

export type PreviewState =
  | { readonly state: "idle" }
  | { readonly state: "loading"; readonly key: string }
  | { readonly state: "ready"; readonly key: string; readonly preview: Preview }
  | { readonly state: "error"; readonly key: string; readonly error: AiError };

export interface Chips {
  readonly serverInfo: boolean;
  readonly selection: boolean;
  readonly terminalLines: boolean;
}

export interface Attachment {
  readonly attachId: string;
  readonly name: string;
  readonly bytes: number;
  readonly lines: number;
}

export interface Conversation {
  readonly id: string;
  readonly title: string;
  readonly createdAt: number;
  readonly profileId: string | null;
  readonly messages: readonly Message[];
  readonly question: string;
  readonly chips: Chips;
  readonly preview: PreviewState;
  readonly attachments: readonly Attachment[];
  readonly sending: boolean;
  readonly inlineTab?: string;
}

export type Dialog =
  | { readonly type: "firstUse"; readonly profile: string; readonly provider: string; readonly fullText: boolean }
  | { readonly type: "confirm"; readonly preview: Preview }
  | { readonly type: "link"; readonly url: string };

export interface Profile {
  readonly id: string;
  readonly name: string;
  readonly model: string;
  readonly provider: string;
  readonly isDefault: boolean;
  readonly managed: boolean;
  readonly blocked?: { readonly message: string };
  readonly keys: Readonly<Record<string, boolean>>;
  /** Keys kept for this session only, not stored. */
  readonly sessionKeys: Readonly<Record<string, boolean>>;
  readonly authMode?: string;
}

export interface Status {
  readonly reason?: string;
  readonly message?: string;
  readonly fullTextAudit?: boolean;
}

export interface InlineState {
  readonly tabId: string;
  readonly auto?: "explainSelection" | "explainError";
  readonly opening: number;
}

export interface ChatState {
  readonly conversations: readonly Conversation[];
  readonly activeId: string | null;
  readonly dialog: Dialog | null;
  readonly inline: InlineState | null;
  readonly status: Status | null;
  readonly profiles: readonly Profile[];
}

const UNMATCHED_LIMIT = 50;
const TITLE_UNITS = 28;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const str = (v: unknown) => (typeof v === "string" ? v : "");

function randomId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
}

const flags = (value: unknown): Record<string, boolean> =>
  isRecord(value) ? Object.fromEntries(Object.entries(value).map(([k, v]) => [k, v === true])) : {};

export function readProfiles(value: unknown): Profile[] {
  const list = isRecord(value) && Array.isArray(value.profiles) ? value.profiles : Array.isArray(value) ? value : [];
  return list.filter(isRecord).filter((p) => typeof p.id === "string").map((p) => ({
    id: str(p.id),
    name: str(p.name),
    model: str(p.model),
    provider: str(p.provider),
    isDefault: p.isDefault === true,
    managed: p.managed === true,
    ...(isRecord(p.blocked) ? { blocked: { message: str(p.blocked.message) } } : {}),
    keys: flags(p.keys),
    sessionKeys: flags(p.sessionKeys),
    ...(isRecord(p.bedrock) && typeof p.bedrock.authMode === "string" ? { authMode: p.bedrock.authMode } : {}),
  }));
}

function readStatus(value: unknown): Status {
  if (!isRecord(value)) return {};
  return {
    ...(typeof value.reason === "string" ? { reason: value.reason } : {}),
    ...(typeof value.message === "string" ? { message: value.message } : {}),
    ...(typeof value.fullTextAudit === "boolean" ? { fullTextAudit: value.fullTextAudit } : {}),
  };
}

function readPreview(value: unknown): Preview | null {
  if (!isRecord(value) || typeof value.previewId !== "string" || typeof value.sha256 !== "string") return null;
  const arr = (v: unknown) => (Array.isArray(v) ? v : []);
  return {
    previewId: value.previewId,
    sha256: value.sha256,
    ...(typeof value.profileId === "string" ? { profileId: value.profileId } : {}),
    endpointHost: str(value.endpointHost),
    model: str(value.model),
    messages: arr(value.messages).filter(isRecord).map((m) => ({ role: str(m.role), text: str(m.text) })),
    spans: arr(value.spans).filter(isRecord).map((s) => ({
      id: str(s.id), messageIndex: Number(s.messageIndex) || 0, start: Number(s.start) || 0, end: Number(s.end) || 0,
      rule: str(s.rule), canUnhide: s.canUnhide === true,
    })),
    notices: arr(value.notices).filter((n): n is string => typeof n === "string"),
    noticeCodes: arr(value.noticeCodes).filter((n): n is string => typeof n === "string"),
    vaultChecked: value.vaultChecked !== false,
    redacted: isRecord(value.redacted)
      ? Object.fromEntries(Object.entries(value.redacted).filter(([, n]) => typeof n === "number")) as Record<string, number>
      : {},
    parts: arr(value.parts).filter(isRecord).map((p) => ({
      kind: str(p.kind),
      ...(typeof p.label === "string" ? { label: p.label } : {}),
      ...(typeof p.lines === "number" ? { lines: p.lines } : {}),
    })),
    historyTurns: typeof value.historyTurns === "number" ? value.historyTurns : 0,
    chars: typeof value.chars === "number" ? value.chars : 0,
    confirmRequired: value.confirmRequired === true,
  };
}

type Result<T> = { ok: true; value: T } | { ok: false; error: AiError };

function readBlocks(v: unknown): Block[] {
  return (Array.isArray(v) ? v : []).filter(isRecord).map((b) => ({
    index: Number(b.index) || 0, lang: str(b.lang), text: str(b.text),
    lines: typeof b.lines === "number" ? b.lines : str(b.text).split("\n").length,
    hasRedactionMark: b.hasRedactionMark === true,
  }));
}

const running = (s: StreamState) => s.status === "queued" || s.status === "streaming";

/** One stream event applied to a stream state in its turn. */
function applyEvent(s: StreamState, e: StreamEvent): StreamState {
  switch (e.kind) {
    case "queued":
      return { ...s, status: "queued", ...(typeof e.position === "number" ? { queuePosition: e.position } : {}) };
    case "start": {
      const { queuePosition: _drop, ...rest } = s;
      return { ...rest, status: "streaming" };
    }
    case "text":
    case "thinking": {
      const add = str(e.text);
      const next = e.kind === "text" ? { text: s.text + add } : { thinking: s.thinking + add };
      return { ...s, ...next, status: s.status === "queued" ? "streaming" : s.status };
    }
    case "done": {
      const { queuePosition: _drop, ...rest } = s;
      const usage = isRecord(e.usage) ? { in: Number(e.usage.in) || 0, out: Number(e.usage.out) || 0 } : undefined;
      return {
        ...rest,
        status: str(e.status) || "error",
        blocks: readBlocks(e.blocks),
        ...(usage ? { usage } : {}),
        ...(isRecord(e.error) ? { error: readError(e.error) } : {}),
        ...(typeof e.durationMs === "number" ? { durationMs: e.durationMs } : {}),
        ...(typeof e.stopReason === "string" ? { stopReason: e.stopReason } : {}),
        ...(e.truncatedByLimit === true ? { truncatedByLimit: true } : {}),
      };
    }
    default:
      return s;
  }
}

/** Takes an event into a stream: held until its turn, applied in sequence order, late repeats ignored. */
export function receive(s: StreamState, e: StreamEvent): StreamState {
  if (!running(s) || e.seq < s.next) return s;
  const held = [...s.held.filter((h) => h.seq !== e.seq), e].sort((a, b) => a.seq - b.seq);
  let out: StreamState = { ...s, held };
  while (out.held.length > 0 && out.held[0].seq === out.next && running(out)) {
    const [first, ...rest] = out.held;
    out = { ...applyEvent({ ...out, held: rest }, first), next: out.next + 1 };
  }
  return running(out) ? out : { ...out, held: [] };
}

const freshStream = (): StreamState => ({ text: "", thinking: "", status: "queued", next: 0, held: [] });

export const isRunning = (c: Conversation) =>
  c.sending || c.messages.some((m) => m.role === "assistant" && "stream" in m && running(m.stream));

export class ChatStore {
  private state: ChatState = { conversations: [], activeId: null, dialog: null, inline: null, status: null, profiles: [] };
  private readonly listeners = new Set<() => void>();
  private dialogResolve: ((answer: boolean) => void) | null = null;
  private streamOff: (() => void) | null = null;
  private stateOff: (() => void) | null = null;
  private cachesStarted = false;
  private openings = 0;
  private readonly unmatched = new Map<string, StreamEvent[]>();
  private readonly latestKey = new Map<string, string>();
  private readonly inflight = new Map<string, { key: string; promise: Promise<Result<Preview>> }>();

  constructor(private readonly api: AiChannels, private readonly host: AiHost, private readonly now: () => number = Date.now) {}

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getState = (): ChatState => this.state;

  get hostCallbacks(): AiHost { return this.host; }

  private set(patch: Partial<ChatState>): void {
    this.state = { ...this.state, ...patch };
    for (const l of [...this.listeners]) l();
  }

  conversation(id: string): Conversation | undefined {
    return this.state.conversations.find((c) => c.id === id);
  }

  private patch(id: string, change: (c: Conversation) => Partial<Conversation>): void {
    this.set({ conversations: this.state.conversations.map((c) => (c.id === id ? { ...c, ...change(c) } : c)) });
  }

  /** Status and profiles, fetched by the first view that needs them and refreshed on every state event. */
  startCaches(): void {
    if (this.cachesStarted) return;
    this.cachesStarted = true;
    void this.api.status().then((s) => this.set({ status: readStatus(s) }), () => this.set({ status: {} }));
    this.refreshProfiles();
    this.stateOff = this.api.onState((s) => { this.set({ status: readStatus(s) }); this.refreshProfiles(); });
  }

  /**
   * Reads the profile list again. The state event comes only when the status
   * changed, which a stored or cleared key need not do: the provider settings
   * call this after each change of theirs.
   */
  refreshProfiles(): void {
    void this.api.profiles().then((p) => this.set({ profiles: readProfiles(p) }), () => undefined);
  }

  private subscribeStream(): void {
    if (this.streamOff) return;
    this.streamOff = this.api.onStream((raw) => {
      if (!isRecord(raw) || typeof raw.requestId !== "string" || typeof raw.seq !== "number" || typeof raw.kind !== "string") return;
      this.onStream(raw as StreamEvent);
    });
  }

  private onStream(e: StreamEvent): void {
    let matched = false;
    const conversations = this.state.conversations.map((c) => {
      if (!c.messages.some((m) => "requestId" in m && m.requestId === e.requestId)) return c;
      matched = true;
      return { ...c, messages: c.messages.map((m) => ("requestId" in m && m.requestId === e.requestId ? { ...m, stream: receive(m.stream, e) } : m)) };
    });
    if (matched) { this.set({ conversations }); return; }
    const list = this.unmatched.get(e.requestId);
    if (list) { list.push(e); return; }
    if (this.unmatched.size >= UNMATCHED_LIMIT) this.unmatched.delete(this.unmatched.keys().next().value as string);
    this.unmatched.set(e.requestId, [e]);
  }

  create(options: { activate?: boolean; inlineTab?: string } = {}): string {
    const c: Conversation = {
      id: randomId(), title: translate("ai.store.newChat"), createdAt: this.now(), profileId: null, messages: [],
      question: "", chips: { serverInfo: true, selection: true, terminalLines: false }, preview: { state: "idle" },
      attachments: [], sending: false, ...(options.inlineTab !== undefined ? { inlineTab: options.inlineTab } : {}),
    };
    this.set({
      conversations: [...this.state.conversations, c],
      ...(options.activate !== false ? { activeId: c.id } : {}),
    });
    return c.id;
  }

  activate(id: string): void {
    if (this.conversation(id)) this.set({ activeId: id });
  }

  end(id: string): void {
    if (!this.conversation(id)) return;
    this.api.endConversation(id);
    this.latestKey.delete(id);
    this.inflight.delete(id);
    const conversations = this.state.conversations.filter((c) => c.id !== id);
    const activeId = this.state.activeId === id ? (conversations[conversations.length - 1]?.id ?? null) : this.state.activeId;
    this.set({ conversations, activeId });
  }

  private resetPreview(id: string): void {
    this.latestKey.delete(id);
    this.patch(id, () => ({ preview: { state: "idle" } }));
  }

  setQuestion(id: string, text: string): void {
    this.patch(id, () => ({ question: text, ...(text.trim() === "" ? { preview: { state: "idle" } as PreviewState } : {}) }));
    if (text.trim() === "") this.latestKey.delete(id);
  }

  setProfile(id: string, profileId: string | null): void {
    this.patch(id, () => ({ profileId }));
    this.resetPreview(id);
  }

  toggleChip(id: string, chip: keyof Chips): void {
    this.patch(id, (c) => ({ chips: { ...c.chips, [chip]: !c.chips[chip] } }));
  }

  removeAttachment(id: string, attachId: string): void {
    this.patch(id, (c) => ({ attachments: c.attachments.filter((a) => a.attachId !== attachId) }));
    this.resetPreview(id);
  }

  removeMessage(id: string, messageId: string): void {
    this.patch(id, (c) => ({ messages: c.messages.filter((m) => m.id !== messageId) }));
  }

  static previewKey(c: Conversation, input: RequestInput): string {
    return JSON.stringify([input.profileId ?? c.profileId ?? "", input.purpose, input.question, input.candidates]);
  }

  /** The preview of a request input: reused when ready with the same key, shared while one is on its way. */
  async requestPreview(id: string, input: RequestInput): Promise<Result<Preview>> {
    const c = this.conversation(id);
    if (!c) return { ok: false, error: { code: "failed", message: translate("ai.store.buildFailed") } };
    const key = ChatStore.previewKey(c, input);
    if (c.preview.state === "ready" && c.preview.key === key) return { ok: true, value: c.preview.preview };
    const flying = this.inflight.get(id);
    if (flying && flying.key === key) return flying.promise;
    this.latestKey.set(id, key);
    this.patch(id, () => ({ preview: { state: "loading", key } }));
    const profileId = input.profileId ?? c.profileId;
    const promise = this.api.preview({
      conversationId: id, ...(profileId ? { profileId } : {}), purpose: input.purpose, question: input.question, context: input.candidates,
    }).then((reply): Result<Preview> => {
      const r = isRecord(reply) ? reply : {};
      const preview = r.ok === true ? readPreview(r.preview) : null;
      return preview ? { ok: true, value: preview } : { ok: false, error: readError(r.error, translate("ai.store.buildFailed")) };
    }, (err: unknown): Result<Preview> => ({
      ok: false, error: { code: "failed", message: err instanceof Error && err.message !== "" ? err.message : translate("ai.store.buildFailed") },
    }));
    this.inflight.set(id, { key, promise });
    const result = await promise;
    if (this.inflight.get(id)?.promise === promise) this.inflight.delete(id);
    if (this.latestKey.get(id) === key && this.conversation(id)) {
      this.patch(id, () => ({ preview: result.ok ? { state: "ready", key, preview: result.value } : { state: "error", key, error: result.error } }));
    }
    return result;
  }

  async unhide(id: string, spanId: string): Promise<void> {
    const c = this.conversation(id);
    if (!c || c.preview.state !== "ready") return;
    const { key, preview } = c.preview;
    try {
      const reply = await this.api.unhide(preview.previewId, [spanId]);
      const next = isRecord(reply) && reply.ok === true ? readPreview(reply.preview) : null;
      const now = this.conversation(id);
      if (next && now?.preview.state === "ready" && now.preview.key === key) this.patch(id, () => ({ preview: { state: "ready", key, preview: next } }));
    } catch {
      // A failed reveal leaves the preview as it was.
    }
  }

  private showDialog(dialog: Dialog): Promise<boolean> {
    this.dialogResolve?.(false);
    return new Promise<boolean>((resolve) => {
      this.dialogResolve = resolve;
      this.set({ dialog });
    });
  }

  resolveDialog(answer: boolean): void {
    const resolve = this.dialogResolve;
    const dialog = this.state.dialog;
    this.dialogResolve = null;
    this.set({ dialog: null });
    if (answer && dialog?.type === "link") this.host.openLink(dialog.url);
    resolve?.(answer);
  }

  openLink(url: string): void {
    void this.showDialog({ type: "link", url });
  }

  private addError(id: string, input: RequestInput, error: AiError): void {
    const msg: Message = { id: randomId(), role: "assistant", purpose: input.purpose, error, retry: input };
    this.patch(id, (c) => ({ messages: [...c.messages, msg], sending: false }));
  }

  private async sendOnce(preview: Preview): Promise<Result<string>> {
    try {
      const reply = await this.api.send(preview.previewId, preview.sha256);
      const r = isRecord(reply) ? reply : {};
      if (r.ok === true && typeof r.requestId === "string") return { ok: true, value: r.requestId };
      return { ok: false, error: readError(r.error, translate("ai.store.sendFailed")) };
    } catch (err) {
      return { ok: false, error: { code: "failed", message: err instanceof Error && err.message !== "" ? err.message : translate("ai.store.sendFailed") } };
    }
  }

  /** The preview-then-send road; false when the conversation is missing or busy. */
  async send(id: string, input: RequestInput): Promise<boolean> {
    const start = this.conversation(id);
    if (!start || isRunning(start)) return false;
    this.subscribeStream();
    this.patch(id, () => ({ sending: true }));
    const got = await this.requestPreview(id, input);
    if (!got.ok) { this.addError(id, input, got.error); return true; }
    const preview = got.value;
    const settings = this.host.aiSettings();
    const notices = isRecord(settings.notices) ? settings.notices : {};
    const seenProfiles = Array.isArray(notices.profiles) ? notices.profiles : [];
    const profile = this.state.profiles.find((p) => p.id === preview.profileId);
    const fullText = (this.state.status?.fullTextAudit === true || this.host.aiPolicy().auditFullText === true) && notices.fullText !== true;
    if ((profile && !seenProfiles.includes(profile.id)) || fullText) {
      const ok = await this.showDialog({ type: "firstUse", profile: profile?.name ?? preview.endpointHost, provider: preview.endpointHost, fullText });
      if (!ok) { this.patch(id, () => ({ sending: false })); return true; }
      if (profile) await this.host.markSeen({ profileId: profile.id }).catch(() => undefined);
      if (fullText) await this.host.markSeen({ fullText: true }).catch(() => undefined);
    }
    if (preview.confirmRequired && !(await this.showDialog({ type: "confirm", preview }))) {
      this.patch(id, () => ({ sending: false }));
      return true;
    }
    const summary = translate("ai.actions.sent", { bits: summaryBits(preview) });
    let sent = await this.sendOnce(preview);
    if (!sent.ok && sent.error.code === "vaultLocked" && (await this.host.unlockVault().catch(() => false))) {
      sent = await this.sendOnce(preview);
    }
    if (!sent.ok) { this.addError(id, input, sent.error); return true; }
    const requestId = sent.value;
    const text = input.question.trim() !== "" ? input.question.trim() : (input.label ?? "");
    const user: Message = { id: randomId(), role: "user", text, purpose: input.purpose, summary };
    let stream = freshStream();
    for (const e of this.unmatched.get(requestId) ?? []) stream = receive(stream, e);
    this.unmatched.delete(requestId);
    const answer: Message = { id: randomId(), role: "assistant", purpose: input.purpose, requestId, stream, retry: input };
    this.latestKey.delete(id);
    this.patch(id, (c) => ({
      messages: [...c.messages, user, answer],
      ...(c.messages.some((m) => m.role === "user") ? {} : { title: (text !== "" ? text : translate("ai.store.newChat")).slice(0, TITLE_UNITS) }),
      question: "",
      sending: false,
      preview: { state: "idle" },
    }));
    return true;
  }

  cancel(id: string): void {
    const c = this.conversation(id);
    const m = c?.messages.find((x) => x.role === "assistant" && "stream" in x && running(x.stream));
    if (m && "requestId" in m) this.api.cancel(m.requestId);
  }

  /** Sends a message's request again in place of the message. */
  retry(id: string, messageId: string): void {
    const m = this.conversation(id)?.messages.find((x) => x.id === messageId);
    if (!m || !("retry" in m)) return;
    this.removeMessage(id, messageId);
    void this.send(id, m.retry);
  }

  async attachLocal(path: string): Promise<void> {
    this.subscribeStream();
    const id = this.state.activeId !== null && this.conversation(this.state.activeId) ? this.state.activeId : this.create();
    this.host.openPanel();
    let reply: unknown;
    try {
      reply = await this.api.attach({ conversationId: id, source: "local", path });
    } catch {
      this.host.toast("warn", translate("ai.store.attachFailed"));
      return;
    }
    const r = isRecord(reply) ? reply : {};
    if (r.ok !== true || typeof r.attachId !== "string") {
      this.host.toast("warn", readError(r.error, translate("ai.store.attachFailed")).message);
      return;
    }
    const entry: Attachment = { attachId: r.attachId, name: str(r.name), bytes: Number(r.bytes) || 0, lines: Number(r.lines) || 0 };
    // A file of this computer has no server: the focused terminal's server facts stay out until the user asks for them.
    this.patch(id, (c) => ({
      attachments: [...c.attachments.filter((a) => a.attachId !== entry.attachId), entry],
      chips: { ...c.chips, serverInfo: false },
    }));
    this.resetPreview(id);
    this.host.toast("success", translate("ai.store.attached", { name: entry.name }));
  }

  openInline(tabId: string, auto?: InlineState["auto"]): void {
    this.openings += 1;
    this.set({ inline: { tabId, ...(auto ? { auto } : {}), opening: this.openings } });
  }

  closeInline(): void {
    this.set({ inline: null });
  }

  dispose(): void {
    this.streamOff?.();
    this.stateOff?.();
    this.dialogResolve?.(false);
  }
}
