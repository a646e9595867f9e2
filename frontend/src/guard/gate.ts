/*
 * The terminal input gate: between the emulator's input and the session of an
 * SSH or local-shell tab. Keystrokes go through at once; an Enter or a chunk of
 * lines waits while the line is read off the screen and checked, and is then
 * sent, sent with a warning band, or put to the user in the guard dialog. A
 * check that fails or does not answer in time drops the input and says so:
 * the guard never lets a line through because it could not judge it.
 */
import type { GuardApi, GuardStatus } from "./api";
import { CHECK_BUDGET_MS, TIMED_OUT, within } from "./budget";
import type { SkipReason } from "./gateState";
import { HoldQueue, type HoldAnswer, type HoldKind } from "./holdQueue";
import { ContinuationBuffer, CheckMemo, ShadowLine } from "./lineState";
import { chooseLine, isSecretPrompt, TypedLineReader } from "./lineReader";
import type { GuardDecision, GuardHit, LineMethod } from "./model";
import type { GateTerm } from "./screen";

export type DialogKind = "terminal" | "chunk" | "uncertain";

export interface GuardDialogRequest {
  readonly decision: GuardDecision;
  readonly kind: DialogKind;
  readonly command: string;
  readonly method: LineMethod | null;
  readonly serverId: string | null;
}

/** What the gate shows in its tab. */
export interface GateUi {
  openDialog(request: GuardDialogRequest): Promise<"proceed" | "cancel">;
  /** Says that the held line could not be checked and was not sent; resolves when the user closes it. */
  checkFailed(): Promise<void>;
  showBand(hits: readonly GuardHit[]): void;
  setSlow(on: boolean): void;
  setSkip(reason: SkipReason | null): void;
  setUncertain(on: boolean): void;
  setMethod(method: LineMethod): void;
}

export interface GateDeps {
  readonly term: GateTerm;
  readonly api: Pick<GuardApi, "check" | "uncertain" | "forgetSession">;
  readonly ui: GateUi;
  readonly send: (data: string) => void;
  readonly sessionId: () => string | null;
  readonly serverId: () => string | null;
  readonly serverLevel: () => string | undefined;
  readonly status: () => GuardStatus | null;
  readonly now?: () => number;
  readonly sleep?: (ms: number) => Promise<void>;
  /** How long a check may take before the held input is dropped. */
  readonly checkBudgetMs?: number;
}

type How = "immediate" | "shadow" | "quiet" | "timeout";
type ReadResult =
  | { readonly kind: "skip"; readonly reason: SkipReason | "empty" }
  | { readonly kind: "chunk"; readonly text: string }
  | { readonly kind: "line"; readonly line: string; readonly method: LineMethod; readonly how: How };

export const CAPTURE_MAX_MS = 300;
export const QUIET_MS = 40;
export const NO_ECHO_MS = 800;
const POLL_MS = 3;

export class TerminalInputGate {
  readonly reader: TypedLineReader;
  readonly shadow = new ShadowLine();
  readonly cont = new ContinuationBuffer();
  readonly inserts: CheckMemo;
  readonly pastes: CheckMemo;
  readonly gate: HoldQueue;
  lastKeyAt = 0;
  lastOutAt = 0;
  lineStartAt = 0;
  bypass = false;
  altReported = false;
  pendingLine: string | null = null;
  private readonly now: () => number;
  private readonly sleep: (ms: number) => Promise<void>;

  constructor(private readonly deps: GateDeps) {
    this.now = deps.now ?? Date.now;
    this.sleep = deps.sleep ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
    this.reader = new TypedLineReader(deps.term, this.now);
    this.inserts = new CheckMemo(this.now);
    this.pastes = new CheckMemo(this.now);
    this.gate = new HoldQueue({
      track: (data) => this.track(data),
      send: (data) => deps.send(data),
      judge: (kind, data) => this.judge(kind, data),
      sent: () => this.sent(),
      onSlow: (on) => deps.ui.setSlow(on),
    }, 200, this.now);
  }

  onData(data: string): void {
    if (this.deps.sessionId() === null) return this.deps.send(data);
    if (this.bypass) {
      this.track(data);
      this.deps.send(data);
    } else this.gate.push(data);
  }

  noteOutput(): void {
    this.lastOutAt = this.now();
    this.reader.lastOutput = this.lastOutAt;
  }

  noteOsc133(payload: string): void {
    this.reader.noteOsc133(payload);
  }

  passthrough(action: () => void): void {
    this.bypass = true;
    try {
      action();
    } finally {
      this.bypass = false;
    }
  }

  rememberInsert(text: string, checkId: string): void {
    this.inserts.remember(text, checkId);
  }

  rememberPaste(text: string, checkId: string): void {
    this.pastes.rememberLines(text, checkId);
  }

  resetLine(): void {
    this.reader.onKey("\x03");
    this.shadow.reset();
    this.cont.reset();
  }

  dispose(): void {
    this.reader.dispose();
    this.gate.reset();
    const id = this.deps.sessionId();
    if (id !== null) this.deps.api.forgetSession(id);
  }

  private track(data: string): void {
    this.lastKeyAt = this.now();
    if (!this.reader.lineOpen) this.lineStartAt = this.lastKeyAt;
    if (data === "\x03" || data === "\x04") this.cont.reset();
    this.reader.onKey(data);
    this.shadow.onKey(data);
  }

  private sent(): void {
    this.reader.onKey("\r");
    this.shadow.reset();
    this.lastKeyAt = this.now();
    if (this.pendingLine !== null) this.cont.commit(this.pendingLine);
    this.pendingLine = null;
  }

  private async judge(kind: HoldKind, data: string): Promise<HoldAnswer> {
    try {
      return await this.decide(await this.read(kind, data));
    } catch {
      return this.refuse();
    }
  }

  /** The held input was not judged: it stays unsent, and the user hears why. */
  private async refuse(): Promise<HoldAnswer> {
    this.pendingLine = null;
    this.gate.setModal(true);
    try {
      await this.deps.ui.checkFailed();
    } finally {
      this.gate.setModal(false);
    }
    return "drop";
  }

  private skipReason(): SkipReason | null {
    if (this.deps.status()?.enabled === false) return "disabled";
    if (this.deps.serverLevel() === "off") return "serverOff";
    if (this.deps.term.buffer.active.type === "alternate") return "alt";
    return null;
  }

  private async read(kind: HoldKind, data: string): Promise<ReadResult> {
    const reason = this.skipReason();
    if (this.deps.term.buffer.active.type === "normal") this.altReported = false;
    if (reason !== null) {
      if (reason === "alt" && !this.altReported) {
        this.altReported = true;
        this.reportUncertain("altScreen");
      }
      return { kind: "skip", reason };
    }
    if (kind === "chunk") return { kind: "chunk", text: data.replace(/[\r\n]+$/, "") };
    return this.capture();
  }

  private flush(): Promise<void> {
    return new Promise((resolve) => this.deps.term.write("", resolve));
  }

  private async capture(): Promise<ReadResult> {
    const began = this.now();
    for (;;) {
      await this.flush();
      const collected = this.reader.collect();
      if (collected.kind === "alt") return { kind: "skip", reason: "alt" };
      if (collected.kind === "empty") return { kind: "skip", reason: "empty" };
      if (isSecretPrompt(collected.whole)) return { kind: "skip", reason: "secret" };
      const chosen = chooseLine(collected);
      const now = this.now();
      const shadow = this.shadow;
      if (shadow.valid && this.reader.lineOpen) {
        if (chosen.line === shadow.text) return { kind: "line", ...chosen, how: now - began < 2 ? "immediate" : "shadow" };
        if (shadow.text !== "" && chosen.line === "" && this.lastOutAt < this.lastKeyAt && now - this.lineStartAt > NO_ECHO_MS) {
          return { kind: "skip", reason: "noEcho" };
        }
        if (shadow.text.startsWith(chosen.line) || this.reader.typeAhead) {
          return { kind: "line", line: shadow.text, method: "shadow", how: "shadow" };
        }
      }
      if (this.lastOutAt > this.lastKeyAt && now - this.lastOutAt >= QUIET_MS) {
        return { kind: "line", ...chosen, how: shadow.valid ? "shadow" : "quiet" };
      }
      if (now - began >= CAPTURE_MAX_MS) return { kind: "line", ...chosen, how: "timeout" };
      await this.sleep(POLL_MS);
    }
  }

  private async decide(read: ReadResult): Promise<HoldAnswer> {
    const ui = this.deps.ui;
    if (read.kind === "skip") {
      if (read.reason !== "empty") {
        ui.setSkip(read.reason);
        if (read.reason === "noEcho") this.reportUncertain("noEcho");
      }
      return "send";
    }
    ui.setSkip(null);
    let command: string;
    let method: LineMethod | null = null;
    const context: Record<string, unknown> = {};
    if (read.kind === "chunk") {
      command = read.text;
      context.source = "paste";
    } else {
      if (read.line.trim() === "") return "send";
      command = this.cont.combine(read.line);
      method = read.method;
      context.source = "terminal";
      context.lineMethod = method;
      const from = this.inserts.lookup(read.line);
      const paste = this.pastes.lookup(read.line);
      if (from !== null) context.fromCheckId = from;
      if (paste !== null) context.pasteCheckId = paste;
      this.pendingLine = read.line;
      ui.setMethod(method);
    }
    const sessionId = this.deps.sessionId();
    if (sessionId !== null) context.sessionId = sessionId;
    const serverId = this.deps.serverId();
    const request = { ...(serverId !== null ? { serverId } : {}), command, context };
    const budget = this.deps.checkBudgetMs ?? CHECK_BUDGET_MS;
    const answer = await within(this.deps.api.check<GuardDecision>(request), budget).catch(() => TIMED_OUT);
    if (answer === TIMED_OUT || typeof answer !== "object" || answer === null || !answer.verdict) return this.refuse();
    ui.setUncertain(false);
    let result = await this.handle(answer, read.kind === "chunk" ? "chunk" : "terminal", command, method);
    if (result === "send" && read.kind === "line" && read.how === "timeout" && sessionId !== null) {
      const uncertain = await this.deps.api
        .uncertain<GuardDecision>({ ...(serverId !== null ? { serverId } : {}), sessionId, reason: "timeout" })
        .catch(() => null);
      if (uncertain?.verdict) {
        const action = uncertain.verdict.action;
        if (action === "allow" || action === "warn") ui.setUncertain(true);
        else result = await this.handle(uncertain, "uncertain", command, method);
      }
    }
    if (result === "drop") this.pendingLine = null;
    return result;
  }

  private async handle(decision: GuardDecision, kind: DialogKind, command: string, method: LineMethod | null): Promise<HoldAnswer> {
    const action = decision.verdict.action;
    if (decision.preApproved === true || action === "allow") return "send";
    if (action === "warn") {
      this.deps.ui.showBand(decision.verdict.hits);
      return "send";
    }
    this.gate.setModal(true);
    try {
      const answer = await this.deps.ui.openDialog({ decision, kind, command, method, serverId: this.deps.serverId() });
      return answer === "proceed" && action !== "block" ? "send" : "drop";
    } finally {
      this.gate.setModal(false);
    }
  }

  private reportUncertain(reason: "noEcho" | "timeout" | "altScreen"): void {
    const sessionId = this.deps.sessionId();
    if (sessionId === null) return;
    const serverId = this.deps.serverId();
    this.deps.api.uncertain({ ...(serverId !== null ? { serverId } : {}), sessionId, reason }).catch(() => undefined);
  }
}
