import type { Facade } from "../ipc/facade";
import { keyMetaOf, keyTypeLabel, shortFingerprint } from "../keys/model";
import type { AccountSummary } from "../vault/model";
import { withUnlock, type EditorEnv } from "./env";

/** What the key choice of the editor binds on save: a vault key account, or a key file path saved as one. */
export type KeyChoice =
  | { readonly kind: "account"; readonly id: string }
  | { readonly kind: "path"; readonly path: string };

/** Asks the desktop for a key file; null when the user cancelled. */
export async function chooseKeyFile(api: Facade): Promise<string | null> {
  const chosen: unknown = await api.keys.chooseFile();
  return typeof chosen === "string" && chosen !== "" ? chosen : null;
}

/** The account a server signs in with: its own key account for the user name. */
export function boundKey(accounts: readonly AccountSummary[], serverId: string, username: string): AccountSummary | undefined {
  if (serverId === "" || username === "") return undefined;
  return accounts.find((a) => a.kind === "key" && a.serverId === serverId && a.username === username && a.source !== "external");
}

/**
 * Whether an account can serve this server: one of no server or of this
 * server moves to it; another server's account is copied, which only a key
 * file path allows without opening its secrets.
 */
export function bindable(account: AccountSummary, serverId: string): boolean {
  return account.serverId === null || account.serverId === serverId || (account.keyPath ?? "") !== "";
}

/** The words a key line is built of, in the interface's language. */
export interface KeyLineWords {
  /** The account's own server, by name. */
  readonly serverName: (id: string) => string | undefined;
  /** "stored in the vault", for a key with no file of its own. */
  readonly stored: string;
  /** "for {server}", for a key bound to another server. */
  readonly forServer: (server: string) => string;
  /** Why another server's stored key cannot be chosen. */
  readonly notShared: (server: string) => string;
}

/**
 * One line per key account that tells two accounts of one key apart: its
 * label (the note, else the key's comment, else the user name) and the
 * account's user name when the label is not it, type, fingerprint, its file
 * or that it is stored, the other server it serves and, for one that cannot
 * be chosen here, why.
 */
export function keyLabel(account: AccountSummary, serverId: string, words: KeyLineWords): string {
  const meta = keyMetaOf(account);
  const name = account.note && account.note !== "" ? account.note : meta?.comment && meta.comment !== "" ? meta.comment : account.username;
  const parts = [name];
  if (account.username !== "" && account.username !== name) parts.push(account.username);
  if (meta?.type) parts.push(keyTypeLabel(meta));
  if (meta?.fingerprint) parts.push(shortFingerprint(meta.fingerprint));
  const owner = account.serverId !== null && account.serverId !== serverId
    ? words.serverName(account.serverId) ?? account.serverId : null;
  if (owner !== null && !bindable(account, serverId)) return [...parts, words.notShared(owner)].join(" · ");
  parts.push(account.keyPath ? account.keyPath : words.stored);
  if (owner !== null) parts.push(words.forServer(owner));
  return parts.join(" · ");
}

/**
 * Makes the chosen key the server's: moves a free account to it, or gives
 * the server an account holding the chosen key file path. The key account it
 * had for the user name goes to no server when it holds a pasted key, so no
 * key is lost; a path alone is replaced. Nothing happens when it is bound already.
 */
export async function bindKey(env: Pick<EditorEnv, "api" | "unlockVault">, accounts: readonly AccountSummary[], choice: KeyChoice,
  serverId: string, username: string): Promise<void> {
  const api: Facade = env.api;
  const save = (account: Record<string, unknown>) => withUnlock(env, () => api.vault.save({ serverId, username, kind: "key", ...account }));
  const current = boundKey(accounts, serverId, username);
  const chosen = choice.kind === "account" ? accounts.find((a) => a.id === choice.id) : undefined;
  const path = choice.kind === "path" ? choice.path.trim() : chosen?.keyPath ?? "";
  if (choice.kind === "account" ? !chosen || chosen.id === current?.id : path === "" || (current?.keyPath === path && !current.hasPrivateKey)) return;
  const free = chosen !== undefined && (chosen.serverId === null || chosen.serverId === serverId);
  let replacing = current;
  if (current && (current.hasPrivateKey || free)) {
    await save({ id: current.id, serverId: null, username: current.username, ...(current.keyPath ? { keyPath: current.keyPath } : {}) });
    replacing = undefined;
  }
  if (free) await save({ id: chosen.id, ...(chosen.keyPath ? { keyPath: chosen.keyPath } : {}) });
  else await save({ id: replacing?.id ?? "", keyPath: path });
}
