/* The target picker's tree: groups and servers in catalogue order, narrowed by the filter. */
import type { CatalogueGroup, CatalogueServer, ServerTree } from "../frame/catalogue";
import { viaId } from "../serverEditor/jump";
import type { FilterResult } from "./filter";

export interface TreeGroup {
  readonly group: CatalogueGroup;
  readonly groups: TreeGroup[];
  readonly servers: CatalogueServer[];
  /** The shown servers at or below the group: its own first, then its sub-groups' in order. */
  readonly ids: string[];
}

export interface PickerTree {
  readonly groups: TreeGroup[];
  readonly servers: CatalogueServer[];
  readonly ids: string[];
}

/** Group names from the top down to the group, joined by "/"; a damaged parent chain stops where it repeats. */
export function groupPath(groups: readonly CatalogueGroup[], groupId: string | null | undefined): string {
  const byId = new Map(groups.map((g) => [g.id, g]));
  const names: string[] = [];
  const seen = new Set<string>();
  let id = groupId ?? null;
  while (id && !seen.has(id)) {
    seen.add(id);
    const g = byId.get(id);
    if (!g) break;
    names.unshift(g.name);
    id = g.parentId ?? null;
  }
  return names.join("/");
}

export function buildTree(tree: ServerTree, filter: FilterResult, lang: string): PickerTree {
  const collator = new Intl.Collator(lang);
  const ord = <T extends { order?: number | null; name: string }>(a: T, b: T) =>
    (a.order ?? 0) - (b.order ?? 0) || collator.compare(a.name, b.name);
  const known = new Set(tree.groups.map((g) => g.id));
  const parentOf = (g: CatalogueGroup) => (g.parentId && known.has(g.parentId) && g.parentId !== g.id ? g.parentId : null);
  const shown = (s: CatalogueServer) =>
    !filter.ok || filter.test({
      tags: Array.isArray(s.tags) ? s.tags : [], environment: s.environment ?? null, name: s.name, host: s.host,
      groupPath: groupPath(tree.groups, s.groupId),
    });
  const serversIn = (groupId: string | null) =>
    tree.servers.filter((s) => (s.groupId && known.has(s.groupId) ? s.groupId : null) === groupId && shown(s)).sort(ord);
  const visiting = new Set<string>();
  const level = (parent: string | null): TreeGroup[] =>
    tree.groups.filter((g) => parentOf(g) === parent && !visiting.has(g.id)).sort(ord).flatMap((group) => {
      visiting.add(group.id);
      const groups = level(group.id);
      const servers = serversIn(group.id);
      const ids = [...servers.map((s) => s.id), ...groups.flatMap((g) => g.ids)];
      return ids.length > 0 ? [{ group, groups, servers, ids }] : [];
    });
  const groups = level(null);
  const servers = serversIn(null);
  return { groups, servers, ids: [...groups.flatMap((g) => g.ids), ...servers.map((s) => s.id)] };
}

/** The jump hosts' names, first hop first, joined by " → "; null without jump hosts. */
export function viaText(servers: readonly CatalogueServer[], server: CatalogueServer): string | null {
  const names: string[] = [];
  const seen = new Set([server.id]);
  let next = viaId(server);
  while (next !== null && !seen.has(next)) {
    seen.add(next);
    const hop = servers.find((s) => s.id === next);
    if (!hop) break;
    names.unshift(hop.name || hop.host);
    next = viaId(hop);
  }
  return names.length > 0 ? names.join(" → ") : null;
}

export type Tick = "all" | "some" | "none";

export function tickOf(ids: readonly string[], selected: ReadonlySet<string>): Tick {
  const n = ids.filter((id) => selected.has(id)).length;
  return n === 0 ? "none" : n === ids.length ? "all" : "some";
}
