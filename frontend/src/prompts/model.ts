/*
 * The window's connection questions: four queues answered one at a time, the
 * save offer's master-password step and which of the views is shown.
 */
import { noteAnswered, takeOffered } from "./typedPassword";

export interface Hop {
  readonly index: number;
  readonly total: number;
}

export interface HostKeyQuestion {
  readonly requestId: string;
  readonly host?: string;
  readonly port?: number;
  readonly fingerprint?: string;
  readonly algorithm?: string;
  readonly previousFingerprint?: string;
  readonly via?: string;
  readonly hop?: Hop;
  /** "tls" for a remote desktop's certificate. */
  readonly kind?: string;
  readonly protocol?: string;
}

export interface PasswordQuestion {
  readonly requestId: string;
  readonly host?: string;
  readonly port?: number;
  readonly serverId?: string;
  readonly serverName?: string;
  readonly username?: string;
  readonly prompt?: string;
  readonly reason?: string;
  readonly via?: string;
  readonly hop?: Hop;
  /** "rdp" or "vnc" for a remote desktop; absent for SSH. */
  readonly kind?: string;
}

export interface PassphraseQuestion {
  readonly requestId: string;
  readonly host?: string;
  readonly username?: string;
  readonly keyLabel?: string;
  readonly attempt?: number;
  readonly maxAttempts?: number;
  readonly canRemember?: boolean;
  readonly canStore?: boolean;
  readonly rememberDefault?: boolean;
  readonly fingerprint?: string;
  readonly reason?: string;
}

export interface SaveQuestion {
  readonly requestId: string;
  readonly serverId?: string;
  readonly serverName?: string;
  readonly host?: string;
  readonly port?: number;
  readonly username?: string;
  readonly update?: boolean;
  readonly needsMaster?: boolean;
  readonly needsMasterSetup?: boolean;
}

export type SaveAnswer =
  | { readonly answer: "once" | "never" }
  | { readonly answer: "save"; readonly masterPassword?: string; readonly newMasterPassword?: string };

export type PassphraseAnswer = { readonly passphrase: string; readonly remember: "once" | "session" | "vault" } | null;

/** Where the answers go: the facade's fire-and-forget answer channels. */
export interface PromptAnswers {
  hostKey(requestId: string, trust: boolean): void;
  password(requestId: string, answer: string | null): void;
  passphrase(requestId: string, answer: PassphraseAnswer): void;
  save(requestId: string, answer: SaveAnswer): void;
}

export interface Shown {
  readonly hostKey: HostKeyQuestion | null;
  readonly password: PasswordQuestion | null;
  readonly passphrase: PassphraseQuestion | null;
  readonly saveStrip: SaveQuestion | null;
  readonly masterDialog: SaveQuestion | null;
}

/** The back end gives up waiting for a save answer after this long. */
export const SAVE_QUESTION_MS = 120_000;

const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const flag = (v: unknown): boolean | undefined => (typeof v === "boolean" ? v : undefined);

function hopOf(v: unknown): Hop | undefined {
  if (typeof v !== "object" || v === null) return undefined;
  const { index, total } = v as { index?: unknown; total?: unknown };
  return typeof index === "number" && typeof total === "number" ? { index, total } : undefined;
}

/** Keeps the known fields of an event's question; null without a request id. */
function read<T>(payload: unknown, fields: Record<string, (v: unknown) => unknown>): T | null {
  if (typeof payload !== "object" || payload === null) return null;
  const source = payload as Record<string, unknown>;
  const requestId = text(source.requestId);
  if (!requestId) return null;
  const out: Record<string, unknown> = { requestId };
  for (const [key, reader] of Object.entries(fields)) {
    const value = reader(source[key]);
    if (value !== undefined) out[key] = value;
  }
  return out as T;
}

const HOST_KEY_FIELDS = {
  host: text, port: num, fingerprint: text, algorithm: text, previousFingerprint: text, via: text, hop: hopOf,
  kind: text, protocol: text,
};
const PASSWORD_FIELDS = {
  host: text, port: num, serverId: text, serverName: text, username: text, prompt: text, reason: text, via: text,
  hop: hopOf, kind: text,
};
const PASSPHRASE_FIELDS = {
  host: text, username: text, keyLabel: text, attempt: num, maxAttempts: num, canRemember: flag, canStore: flag,
  rememberDefault: flag, fingerprint: text, reason: text,
};
const SAVE_FIELDS = {
  serverId: text, serverName: text, host: text, port: num, username: text, update: flag, needsMaster: flag,
  needsMasterSetup: flag,
};

/** A question the back end stopped waiting for (the connection was cancelled). */
function withdrawn(payload: unknown): string | null {
  if (typeof payload !== "object" || payload === null) return null;
  const { requestId, withdraw } = payload as { requestId?: unknown; withdraw?: unknown };
  return withdraw === true && typeof requestId === "string" ? requestId : null;
}

interface Timers {
  set(run: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const browserTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class PromptQueues {
  private hostKeys: HostKeyQuestion[] = [];
  private passwords: PasswordQuestion[] = [];
  private passphrases: PassphraseQuestion[] = [];
  private saves: SaveQuestion[] = [];
  private masterFor: string | null = null;
  private saveDeclined = false;
  private readonly expiry = new Map<string, unknown>();
  private readonly listeners = new Set<() => void>();
  private shown: Shown = computeShown([], [], [], [], null);

  constructor(
    private readonly answers: PromptAnswers,
    private readonly timers: Timers = browserTimers,
    /** Called when the first password question changes to one of an SSH server. */
    private readonly onPasswordFront: (serverId: string) => void = () => {},
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  view = (): Shown => this.shown;

  hostKeyArrived(payload: unknown): void {
    if (this.dropWithdrawn(payload)) return;
    const q = read<HostKeyQuestion>(payload, HOST_KEY_FIELDS);
    if (!q) return;
    this.hostKeys = [...this.hostKeys, q];
    this.changed();
  }

  passwordArrived(payload: unknown): void {
    if (this.dropWithdrawn(payload)) return;
    const q = read<PasswordQuestion>(payload, PASSWORD_FIELDS);
    if (!q) return;
    const typed = takeOffered(q);
    if (typed !== null) {
      this.answers.password(q.requestId, typed);
      return;
    }
    const front = this.passwords[0];
    this.passwords = [...this.passwords, q];
    this.passwordFrontChanged(front);
    this.changed();
  }

  passphraseArrived(payload: unknown): void {
    if (this.dropWithdrawn(payload)) return;
    const q = read<PassphraseQuestion>(payload, PASSPHRASE_FIELDS);
    if (!q) return;
    this.passphrases = [...this.passphrases, q];
    this.changed();
  }

  saveArrived(payload: unknown): void {
    if (this.dropWithdrawn(payload)) return;
    const q = read<SaveQuestion>(payload, SAVE_FIELDS);
    if (!q) return;
    if (this.saveDeclined) {
      this.answers.save(q.requestId, { answer: "once" });
      return;
    }
    this.saves = [...this.saves, q];
    this.expiry.set(q.requestId, this.timers.set(() => this.dropSave(q.requestId), SAVE_QUESTION_MS));
    this.changed();
  }

  answerHostKey(requestId: string, trust: boolean): void {
    if (!this.hostKeys.some((q) => q.requestId === requestId)) return;
    this.hostKeys = this.hostKeys.filter((q) => q.requestId !== requestId);
    this.answers.hostKey(requestId, trust);
    this.changed();
  }

  answerPassword(requestId: string, answer: string | null): void {
    const asked = this.passwords.find((q) => q.requestId === requestId);
    if (!asked) return;
    const front = this.passwords[0];
    this.passwords = this.passwords.filter((q) => q.requestId !== requestId);
    if (answer !== null) noteAnswered(asked, answer);
    this.answers.password(requestId, answer);
    this.passwordFrontChanged(front);
    this.changed();
  }

  answerPassphrase(requestId: string, answer: PassphraseAnswer): void {
    if (!this.passphrases.some((q) => q.requestId === requestId)) return;
    this.passphrases = this.passphrases.filter((q) => q.requestId !== requestId);
    this.answers.passphrase(requestId, answer);
    this.changed();
  }

  /** The strip's Save when the vault needs its master password first. */
  openMaster(requestId: string): void {
    if (this.saves[0]?.requestId !== requestId) return;
    this.masterFor = requestId;
    this.changed();
  }

  answerSave(requestId: string, answer: SaveAnswer): void {
    if (!this.saves.some((q) => q.requestId === requestId)) return;
    this.answers.save(requestId, answer);
    this.dropSave(requestId);
  }

  /** The master-password dialog's Cancel: this window asks no more save questions. */
  declineSave(requestId: string): void {
    this.saveDeclined = true;
    this.answerSave(requestId, { answer: "once" });
  }

  dispose(): void {
    for (const handle of this.expiry.values()) this.timers.clear(handle);
    this.expiry.clear();
    this.listeners.clear();
  }

  private dropSave(requestId: string): void {
    const handle = this.expiry.get(requestId);
    if (handle !== undefined) this.timers.clear(handle);
    this.expiry.delete(requestId);
    if (!this.saves.some((q) => q.requestId === requestId)) return;
    this.saves = this.saves.filter((q) => q.requestId !== requestId);
    if (this.masterFor === requestId) this.masterFor = null;
    this.changed();
  }

  private dropWithdrawn(payload: unknown): boolean {
    const id = withdrawn(payload);
    if (id === null) return false;
    const front = this.passwords[0];
    this.hostKeys = this.hostKeys.filter((q) => q.requestId !== id);
    this.passwords = this.passwords.filter((q) => q.requestId !== id);
    this.passphrases = this.passphrases.filter((q) => q.requestId !== id);
    this.passwordFrontChanged(front);
    if (this.saves.some((q) => q.requestId === id)) this.dropSave(id);
    this.changed();
    return true;
  }

  private passwordFrontChanged(before: PasswordQuestion | undefined): void {
    const front = this.passwords[0];
    if (!front || front === before) return;
    if (front.kind === undefined && front.serverId) this.onPasswordFront(front.serverId);
  }

  private changed(): void {
    const next = computeShown(this.hostKeys, this.passwords, this.passphrases, this.saves, this.masterFor);
    const same = (Object.keys(next) as (keyof Shown)[]).every((k) => next[k] === this.shown[k]);
    if (same) return;
    this.shown = next;
    for (const listener of [...this.listeners]) listener();
  }
}

function computeShown(
  hostKeys: readonly HostKeyQuestion[],
  passwords: readonly PasswordQuestion[],
  passphrases: readonly PassphraseQuestion[],
  saves: readonly SaveQuestion[],
  masterFor: string | null,
): Shown {
  const hostKey = hostKeys[0] ?? null;
  const password = hostKey ? null : passwords[0] ?? null;
  const passphrase = hostKey || password ? null : passphrases[0] ?? null;
  const firstSave = saves[0] ?? null;
  const blocked = hostKey !== null || password !== null;
  const inMaster = firstSave !== null && firstSave.requestId === masterFor;
  return {
    hostKey,
    password,
    passphrase,
    saveStrip: !blocked && firstSave && !inMaster ? firstSave : null,
    masterDialog: !blocked && inMaster ? firstSave : null,
  };
}
