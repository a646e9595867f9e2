import { translate } from "../i18n";
import { groupName, type CatalogueGroup, type CatalogueServer, type ServerTree } from "../frame/catalogue";
import { hasStoredSecret, isLinked, type AccountSummary } from "./model";

/** An account with the catalogue server it belongs to. */
export interface AccountRow {
  readonly account: AccountSummary;
  readonly server?: CatalogueServer;
}

export type Column = "server" | "host" | "username" | "auth" | "secret" | "lastUsed" | "updated" | "note";
export const COLUMNS: readonly Column[] = ["server", "host", "username", "auth", "secret", "lastUsed", "updated", "note"];

/** The group filter's value for accounts without a server. */
export const NO_SERVER = "__none__";
const MAX_GROUP_DEPTH = 50;
export const CONFIRM_LIST_MAX = 5;

export function joinRows(accounts: readonly AccountSummary[], servers: readonly CatalogueServer[]): AccountRow[] {
  const byId = new Map(servers.map((s) => [s.id, s]));
  return accounts.map((account) => {
    const server = account.serverId ? byId.get(account.serverId) : undefined;
    return server ? { account, server } : { account };
  });
}

export const serverName = (server: CatalogueServer): string => (server.name !== "" ? server.name : server.host);
export const hostPort = (server: CatalogueServer | undefined): string => (server ? `${server.host}:${server.port}` : "-");

export function authLabel(account: AccountSummary): string {
  if (account.kind === "password") return translate("common.prompts.passwordLabel");
  return translate(account.hasPrivateKey ? "vault.vaultDialog.secretBuiltInKey" : "vault.vaultDialog.secretKeyFile");
}

/** The storage badge of the secret column. */
export function storageBadge(account: AccountSummary): string {
  if (isLinked(account)) {
    const ext = account.external;
    if (!ext || ext.locked === true) return translate("vault.extpmModel.cellExternalLocked");
    if (typeof ext.profileName !== "string" || ext.profileName === "") return translate("vault.extpmModel.cellExternalMissing");
    return translate("vault.extpmModel.cellExternal", { profile: ext.profileName, item: typeof ext.itemName === "string" ? ext.itemName : "" });
  }
  return translate(hasStoredSecret(account) ? "vault.extpmModel.cellLocal" : "vault.extpmModel.cellNone");
}

/** The policy asks to move this locally stored password to an external password manager. */
export const needsExternalMove = (account: AccountSummary, externalOnly: boolean): boolean =>
  externalOnly && account.kind === "password" && !isLinked(account) && account.hasSecret;

/** Each group's path of names from the top, joined by " / ". */
export function groupPaths(groups: readonly CatalogueGroup[]): { id: string; path: string }[] {
  const byId = new Map(groups.map((g) => [g.id, g]));
  return groups.map((group) => {
    const names: string[] = [];
    let at: CatalogueGroup | undefined = group;
    while (at && names.length < MAX_GROUP_DEPTH) {
      names.unshift(groupName(at));
      at = at.parentId ? byId.get(at.parentId) : undefined;
    }
    return { id: group.id, path: names.join(" / ") };
  });
}

/** The group and every group below it. */
function groupAndBelow(groups: readonly CatalogueGroup[], id: string): Set<string> {
  const found = new Set([id]);
  for (let grew = true; grew;) {
    grew = false;
    for (const g of groups) {
      if (g.parentId && found.has(g.parentId) && !found.has(g.id)) {
        found.add(g.id);
        grew = true;
      }
    }
  }
  return found;
}

/** The rows that the search text and the group filter keep. */
export function filterRows(rows: readonly AccountRow[], search: string, group: string, tree: ServerTree): AccountRow[] {
  const needle = search.trim().toLowerCase();
  const inGroups = group !== "" && group !== NO_SERVER ? groupAndBelow(tree.groups, group) : null;
  return rows.filter(({ account, server }) => {
    if (group === NO_SERVER && server) return false;
    if (inGroups && !(server?.groupId && inGroups.has(server.groupId))) return false;
    if (needle === "") return true;
    return [server?.name, server?.host, account.username, account.note].some((v) => typeof v === "string" && v.toLowerCase().includes(needle));
  });
}

function sortValue(row: AccountRow, column: Column): string | number {
  const { account, server } = row;
  switch (column) {
    case "server":
      return server ? serverName(server).toLowerCase() : "";
    case "host":
      return server ? `${server.host}:${String(server.port).padStart(5, "0")}` : "";
    case "username":
      return account.username.toLowerCase();
    case "auth":
      return authLabel(account);
    case "secret":
      return isLinked(account) ? 2 : hasStoredSecret(account) ? 1 : 0;
    case "lastUsed":
      return account.lastUsedAt ?? 0;
    case "updated":
      return account.updatedAt ?? 0;
    case "note":
      return (account.note ?? "").toLowerCase();
  }
}

/** The rows in the order of a column; accounts without a server come last by server. */
export function sortRows(rows: readonly AccountRow[], column: Column, ascending: boolean): AccountRow[] {
  const dir = ascending ? 1 : -1;
  return [...rows].sort((a, b) => {
    if (column === "server" && Boolean(a.server) !== Boolean(b.server)) return a.server ? -1 : 1;
    const x = sortValue(a, column);
    const y = sortValue(b, column);
    return (x < y ? -1 : x > y ? 1 : 0) * dir;
  });
}

/** The lines of a delete or erase confirmation and how many accounts are not listed. */
export function confirmationList(rows: readonly AccountRow[]): { lines: string[]; more: number } {
  const lines = rows.slice(0, CONFIRM_LIST_MAX).map(({ account, server }) =>
    `${server ? serverName(server) : translate("vault.vaultDialog.noServer")} · ${account.username}`);
  return { lines, more: Math.max(0, rows.length - CONFIRM_LIST_MAX) };
}

/** The server choices of the account editor: name (else host) with host and port, by that label. */
export function serverChoices(servers: readonly CatalogueServer[]): { id: string; label: string }[] {
  return servers
    .map((s) => ({ id: s.id, name: serverName(s), label: `${serverName(s)} (${s.host}:${s.port})` }))
    .sort((a, b) => a.name.localeCompare(b.name))
    .map(({ id, label }) => ({ id, label }));
}

/** The name of the operating-system secret store's backend. */
export function backendName(backend: string | undefined): string {
  const keys: Readonly<Record<string, string>> = {
    credential_manager: "vault.vaultDialog.backendCredentialManager",
    keychain: "vault.vaultDialog.backendKeychain",
    secret_service: "vault.vaultDialog.backendSecretService",
    basic_text: "vault.vaultDialog.backendNone",
    unavailable: "vault.vaultDialog.backendUnavailable",
    memory: "vault.vaultDialog.backendMemory",
  };
  const key = backend !== undefined ? keys[backend] : undefined;
  return key ? translate(key) : (backend ?? "");
}
