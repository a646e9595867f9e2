import type { Facade } from "../ipc/facade";
import { hasDetail } from "../ipc/request";
import { readTree, type ServerTree } from "../frame/catalogue";
import type { PolicySnapshot, Settings } from "../settings/edit";
import type { Draft } from "./draft";
import { isRecord } from "./text";

/** What the window gives the editor: its data, and the actions it carries out for it. */
export interface EditorEnv {
  readonly api: Facade;
  readonly tree: ServerTree;
  readonly settings: Settings | null;
  readonly policy: PolicySnapshot | null;
  readonly vault: unknown;
  /** Grows when the vault's accounts changed outside the editor. */
  readonly vaultVersion?: number;
  /** The platform the window runs on ("linux", "win32", "darwin"), when known. */
  readonly platform?: string;
  /** Saves the record and gives the saved one back. */
  save(record: Record<string, unknown>): Promise<Draft>;
  /** Connects to a saved record; the password is used for this connection only. */
  connect(record: Draft, password?: string): void;
  /** Opens another record in the editor. */
  openRecord(id: string): void;
  /** Asks the user to unlock the vault; true when it was unlocked. */
  unlockVault(): Promise<boolean>;
  /** Shows the master-password setup; true when a master password was set. */
  setupMasterPassword(): Promise<boolean>;
  /**
   * Opens the vault on its keys, to import or generate one for this server's
   * user (an unsaved server gives no id); absent where the window has no vault view.
   */
  openVaultKeys?(target: { readonly serverId: string; readonly username: string }): void;
  notice(tone: "info" | "success" | "warn" | "error", text: string): void;
  close(): void;
}

/**
 * The save action: sends the record, and finds the saved one in the answer by
 * its id, or as the one server that was not there before (the store gives a
 * new record its id), or else takes the sent record.
 */
export async function saveRecord(api: Facade, before: ServerTree, record: Record<string, unknown>): Promise<{ tree: ServerTree; saved: Draft }> {
  const known = new Set(before.servers.map((s) => s.id));
  const tree = readTree(await api.servers.saveServer(record));
  const id = typeof record.id === "string" && record.id !== "" ? record.id : null;
  const saved = id !== null
    ? tree.servers.find((s) => s.id === id)
    : tree.servers.filter((s) => !known.has(s.id)).length === 1 ? tree.servers.find((s) => !known.has(s.id)) : undefined;
  return { tree, saved: saved ?? record };
}

/** Runs a vault call, and once more after the user unlocked a locked vault. */
export async function withUnlock<T>(env: Pick<EditorEnv, "unlockVault">, run: () => Promise<T>): Promise<T> {
  try {
    return await run();
  } catch (error) {
    if (!hasDetail(error, "vault_locked") || !(await env.unlockVault())) throw error;
    return run();
  }
}

export interface VaultAccount {
  readonly id: string;
  readonly username: string;
  readonly kind: string;
  readonly external: boolean;
  /** The linked password-manager item's name, for an external account. */
  readonly externalName?: string;
  readonly hasSecret: boolean;
}

export function readAccounts(value: unknown): VaultAccount[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).filter((a) => typeof a.id === "string").map((a) => ({
    id: a.id as string,
    username: typeof a.username === "string" ? a.username : "",
    kind: typeof a.kind === "string" ? a.kind : "",
    external: isRecord(a.external),
    ...(isRecord(a.external) && typeof a.external.itemName === "string" ? { externalName: a.external.itemName } : {}),
    hasSecret: a.hasSecret === true,
  }));
}

/** Stores a typed password for the saved record, reusing the id of its own account for that user name. */
export async function savePasswordToVault(env: Pick<EditorEnv, "api" | "unlockVault">, serverId: string, username: string, secret: string): Promise<void> {
  const accounts = readAccounts(await withUnlock(env, () => env.api.vault.forServer(serverId)));
  const reuse = accounts.find((a) => a.username === username && !a.external);
  await withUnlock(env, () => env.api.vault.save({ id: reuse?.id ?? "", serverId, username, kind: "password", secret }));
}

/** The account whose stored password follows a changed user name: the old name's own account with a secret. */
export function accountToMove(accounts: readonly VaultAccount[], oldName: string, newName: string): VaultAccount | undefined {
  if (oldName === "" || oldName === newName) return undefined;
  return accounts.find((a) => a.username === oldName && !a.external && a.hasSecret);
}

/** Moves an account to the new user name; the stored secret stays. */
export async function moveAccount(env: Pick<EditorEnv, "api" | "unlockVault">, account: VaultAccount, serverId: string, username: string): Promise<void> {
  await withUnlock(env, () => env.api.vault.save({ id: account.id, serverId, username, kind: account.kind }));
}

export function vaultFlags(status: unknown): { master: boolean; unlocked: boolean } {
  const s = isRecord(status) ? status : {};
  return { master: s.masterPasswordEnabled === true, unlocked: s.unlocked === true };
}

/**
 * Keeps the server's password in a password manager: links the picked item to
 * the user's own password account, or to a new one; or, when the user turned
 * away from a stored link, unlinks it.
 */
export async function keepExternal(env: Pick<EditorEnv, "api" | "unlockVault">, accounts: readonly VaultAccount[], serverId: string,
  username: string, ref: Record<string, unknown> | null): Promise<void> {
  const own = accounts.find((a) => a.username === username && a.kind === "password");
  if (ref === null) {
    if (own?.external) await withUnlock(env, () => env.api.vault.unlinkExternal(own.id));
    return;
  }
  const target = own ? { accountId: own.id } : { serverId, username };
  await withUnlock(env, () => env.api.vault.linkExternal({ ref, ...target, clearLocal: true }));
}
