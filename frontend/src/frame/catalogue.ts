import { translate } from "../i18n";

/** The server catalogue as the back end sends it ("servers:load", "servers:changed"). */
export interface CatalogueGroup {
  readonly id: string;
  readonly name: string;
  readonly parentId?: string | null;
  readonly order?: number | null;
  readonly aiNotes?: string;
  /** The role of a group the program made for itself ("quickConnect", "imported"). */
  readonly builtin?: string;
}

export interface CatalogueServer {
  readonly id: string;
  readonly name: string;
  readonly host: string;
  readonly port: number;
  readonly groupId?: string | null;
  readonly username?: string;
  /** Absent (or "ssh") for SSH; "rdp", "vnc", "serial" or "local". */
  readonly protocol?: string | null;
  readonly environment?: "prod" | "stage" | "dev" | "test";
  readonly tags?: readonly string[];
  readonly lastConnectedAt?: string;
  readonly favorite?: boolean;
  readonly order?: number | null;
  readonly serial?: { readonly port?: string; readonly baud?: number; readonly [member: string]: unknown };
  readonly local?: { readonly shell?: string; readonly cwd?: string; readonly [member: string]: unknown };
  readonly [member: string]: unknown;
}

export interface ServerTree {
  readonly groups: readonly CatalogueGroup[];
  readonly servers: readonly CatalogueServer[];
}

export const EMPTY_TREE: ServerTree = { groups: [], servers: [] };

/** Reads a tree from an answer or event, keeping only well-formed entries. */
export function readTree(value: unknown): ServerTree {
  if (typeof value !== "object" || value === null) return EMPTY_TREE;
  const { groups, servers } = value as { groups?: unknown; servers?: unknown };
  const objects = (list: unknown) =>
    Array.isArray(list) ? list.filter((e) => typeof e === "object" && e !== null && typeof e.id === "string") : [];
  return { groups: objects(groups) as CatalogueGroup[], servers: objects(servers) as CatalogueServer[] };
}

export function serverProtocol(server: CatalogueServer): "ssh" | "rdp" | "vnc" | "serial" | "local" | string {
  return server.protocol ? server.protocol : "ssh";
}

/** Milliseconds of the last connection, or null when the server has no valid one. */
export function lastConnectedMs(server: CatalogueServer): number | null {
  if (typeof server.lastConnectedAt !== "string") return null;
  const ms = Date.parse(server.lastConnectedAt);
  return Number.isFinite(ms) ? ms : null;
}

/** The servers most recently connected, newest first. */
export function recentServers(servers: readonly CatalogueServer[], count: number): CatalogueServer[] {
  return servers
    .map((s) => ({ s, at: lastConnectedMs(s) }))
    .filter((e): e is { s: CatalogueServer; at: number } => e.at !== null)
    .sort((a, b) => b.at - a.at)
    .slice(0, count)
    .map((e) => e.s);
}

/** The role of the group quick connections are saved in. */
export const QUICK_CONNECT_ROLE = "quickConnect";

/** The words of the names of the groups the program makes, by role. */
const BUILTIN_GROUP_NAMES: Readonly<Record<string, string>> = {
  [QUICK_CONNECT_ROLE]: "shell.tree.quickConnectLabel",
  imported: "shell.tree.builtinImported",
};

/**
 * A group's name as shown: a group the program made is named in the current
 * language, whichever language made it; every other group, one named like it
 * included, shows its own name.
 */
export function groupName(group: Pick<CatalogueGroup, "name" | "builtin">): string {
  const role = group.builtin;
  return typeof role === "string" && Object.hasOwn(BUILTIN_GROUP_NAMES, role) ? translate(BUILTIN_GROUP_NAMES[role]!) : group.name;
}

/** The group under a name the user gave it: theirs from now on, no longer the program's. */
export function renamedGroup(group: CatalogueGroup, name: string): CatalogueGroup {
  const { builtin: _role, ...own } = group;
  return { ...own, name };
}
