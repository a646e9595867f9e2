import type { Facade } from "../ipc/facade";
import { keyMetaOf, keyTypeLabel, shortFingerprint } from "../keys/model";
import type { AccountSummary } from "../vault/model";
import { withUnlock, type EditorEnv } from "./env";

/** What the key choice of the editor binds on save: a vault key account, or a key file path saved as one. */
export type KeyChoice =
  | { readonly kind: "account"; readonly id: string }
  | { readonly kind: "path"; readonly path: string };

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

/** One line per key account: its label, type and fingerprint. */
export function keyLabel(account: AccountSummary): string {
  const meta = keyMetaOf(account);
  const name = account.note && account.note !== "" ? account.note : account.username;
  const parts = [name];
  if (meta?.type) parts.push(keyTypeLabel(meta));
  if (meta?.fingerprint) parts.push(shortFingerprint(meta.fingerprint));
  else if (account.keyPath) parts.push(account.keyPath);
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
