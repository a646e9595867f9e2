import type { Facade } from "../ipc/facade";
import { isLockedError, readStatus, recoveryPolicyOf, vaultPhase, type VaultStatus } from "./model";

/** Where the window keeps its copy of the vault status. */
export interface StatusHolder {
  readonly get: () => unknown;
  readonly set: (status: VaultStatus) => void;
}

/** The question the window's vault host shows for waiting callers. */
export type VaultPrompt = "unlock" | "master";

/** What a master password is asked for: saved passwords in general, or an AI provider's key. */
export type MasterReason = "passwords" | "aiKey";
export const masterReasonOf = (value: unknown): MasterReason => (value === "aiKey" ? "aiKey" : "passwords");

/** A recovery key offered after a first master password was set from a save prompt. */
export interface RecoveryOffer {
  readonly master: string;
  readonly skippable: boolean;
}

export const SAVE_FOLLOW_TRIES = 40;
export const SAVE_FOLLOW_MS = 250;
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The window's vault access for every view: the status copy, and the prompts
 * a feature asks for when it meets a locked vault or one without a master
 * password. Callers that ask while a prompt is open wait for the same answer.
 */
export class VaultController {
  private open: VaultPrompt | null = null;
  private reason: MasterReason = "passwords";
  private offer: RecoveryOffer | null = null;
  private reloads = 0;
  private waiters: ((ok: boolean) => void)[] = [];
  private readonly listeners = new Set<() => void>();

  constructor(readonly api: Facade, private readonly holder: StatusHolder) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  prompt = (): VaultPrompt | null => this.open;

  /** Why the open master password prompt asks. */
  masterReason = (): MasterReason => this.reason;

  recoveryOffer = (): RecoveryOffer | null => this.offer;

  /** Changes whenever the account views should load their lists again. */
  reloadSeq = (): number => this.reloads;

  status(): VaultStatus | null {
    return readStatus(this.holder.get());
  }

  /** Keeps a status a view received; anything that is not a status is ignored. */
  accept(value: unknown): VaultStatus | null {
    const status = readStatus(value);
    if (status) this.holder.set(status);
    return status;
  }

  /** Asks the back end for the status and keeps it; the kept one when that fails. */
  async refresh(): Promise<VaultStatus | null> {
    try {
      return this.accept(await this.api.vault.status()) ?? this.status();
    } catch {
      return this.status();
    }
  }

  /** True when the vault is usable afterwards; `reason` is said when a master password must be set first. */
  async requestUnlock(reason: MasterReason = "passwords"): Promise<boolean> {
    const status = await this.refresh();
    if (status?.unlocked === true && status.needsMasterSetup !== true) return true;
    const phase = vaultPhase(status);
    if (phase === "needsSetup") return this.requestMasterSetup(reason);
    if (phase === "noMaster" || phase === "unknown") {
      try {
        this.accept(await this.api.vault.unlock());
        return true;
      } catch {
        return false;
      }
    }
    return this.wait("unlock");
  }

  /** True when a master password was set. A prompt already open keeps the reason it was opened for. */
  requestMasterSetup(reason: MasterReason = "passwords"): Promise<boolean> {
    if (this.open === null) this.reason = reason;
    return this.wait("master");
  }

  /** The open prompt's outcome, for every caller waiting on it. */
  answer(ok: boolean): void {
    const waiters = this.waiters;
    this.waiters = [];
    this.setOpen(null);
    for (const w of waiters) w(ok);
  }

  /**
   * What follows the user's answer to a save prompt: after "save" with a new
   * master password, waits for the back end to have set it and offers a
   * recovery key; after any "save" the status and the account lists are read again.
   */
  async followSaveAnswer(answer: string, newMaster: string | null, sleep: (ms: number) => Promise<void> = pause): Promise<void> {
    if (answer !== "save") return;
    const policy = recoveryPolicyOf(this.status());
    if (newMaster && policy !== "off") {
      for (let i = 0; i < SAVE_FOLLOW_TRIES; i++) {
        const status = await this.refresh();
        if (status?.masterPasswordEnabled === true && status.needsMasterSetup !== true) {
          this.offer = { master: newMaster, skippable: policy === "optional" };
          this.changed();
          break;
        }
        await sleep(SAVE_FOLLOW_MS);
      }
    }
    await this.refresh();
    this.reloads++;
    this.changed();
  }

  /** The offered recovery key was made or declined. */
  async recoveryOfferDone(): Promise<void> {
    this.offer = null;
    this.changed();
    await this.refresh();
  }

  private wait(kind: VaultPrompt): Promise<boolean> {
    return new Promise((resolve) => {
      this.waiters.push(resolve);
      if (this.open === null) this.setOpen(kind);
    });
  }

  private setOpen(kind: VaultPrompt | null): void {
    if (this.open === kind) return;
    this.open = kind;
    this.changed();
  }

  private changed(): void {
    for (const l of [...this.listeners]) l();
  }
}

/**
 * Runs a request; when it fails because the vault is locked, asks for the
 * unlock and repeats it once. Without an unlock the first failure stands.
 */
export async function withVaultUnlock<T>(run: () => Promise<T>, requestUnlock: () => Promise<boolean>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    if (!isLockedError(error) || !(await requestUnlock())) throw error;
    return run();
  }
}
