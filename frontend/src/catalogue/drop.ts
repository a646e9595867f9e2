import type { ServerTree } from "../frame/catalogue";
import { refKey, sameRef, type CatalogueIndex, type NodeRef } from "./model";

/*
 * Where dragged catalogue items would land: the target under the pointer,
 * decided from row geometry, and the refusal of moves that change nothing or
 * would put a group inside itself. The result is what "servers:moveMany" is
 * sent (parent and anchor), or marking servers as favourites.
 */

/** What lies under the pointer. `fraction` is the height within the row, 0 at its top and 1 at its bottom. */
export type Hit =
  | { readonly zone: "favorites" }
  | { readonly zone: "all" }
  | { readonly zone: "row"; readonly node: NodeRef; readonly fraction: number; readonly open: boolean };

export type DropTarget =
  | { readonly type: "favorite" }
  | {
      readonly type: "move";
      readonly parent: string | null;
      /** The item the moved items go before; null for the end. */
      readonly before: NodeRef | null;
      /** What the guide shows: a line before or after a row, or the group the items go into. */
      readonly mark: { readonly node: NodeRef | null; readonly place: "before" | "after" | "into" };
    };

export interface DropContext {
  readonly index: CatalogueIndex;
  /** The dragged items, already reduced to the top-most ones in tree order. */
  readonly dragged: readonly NodeRef[];
  readonly searching: boolean;
}

function isDraggedOrInside(ctx: DropContext, node: NodeRef): boolean {
  return ctx.dragged.some((d) => sameRef(d, node) || (d.kind === "group" && ctx.index.isInside(node, d.id)));
}

/** The first child of a kind that is not being dragged. */
function firstStaying(ctx: DropContext, parent: string | null, kind: "group" | "server", after?: string): NodeRef | null {
  const list = (kind === "group" ? ctx.index.groupsIn(parent) : ctx.index.serversIn(parent)).map((r) => r.id);
  const from = after === undefined ? 0 : list.indexOf(after) + 1;
  const dragged = new Set(ctx.dragged.filter((d) => d.kind === kind).map((d) => d.id));
  const id = list.slice(from).find((x) => !dragged.has(x));
  return id === undefined ? null : { kind, id };
}

function into(ctx: DropContext, group: string): DropTarget {
  const before = firstStaying(ctx, group, "group") ?? firstStaying(ctx, group, "server");
  return { type: "move", parent: group, before, mark: { node: { kind: "group", id: group }, place: "into" } };
}

/** The raw target for a hit, before the refusals. */
function candidate(ctx: DropContext, hit: Hit): DropTarget | null {
  if (hit.zone === "favorites") {
    const servers = ctx.dragged.filter((d) => d.kind === "server").map((d) => ctx.index.servers.get(d.id));
    return servers.some((s) => s && s.favorite !== true) ? { type: "favorite" } : null;
  }
  if (hit.zone === "all") {
    return ctx.searching ? null : { type: "move", parent: null, before: null, mark: { node: null, place: "into" } };
  }
  const node = hit.node;
  if (isDraggedOrInside(ctx, node)) return null;
  const parent = ctx.index.parentOf(node);
  if (node.kind === "group") {
    const groupsDragged = ctx.dragged.some((d) => d.kind === "group");
    if (!groupsDragged || ctx.searching) return into(ctx, node.id);
    if (hit.fraction < 0.25) return { type: "move", parent, before: node, mark: { node, place: "before" } };
    if (hit.fraction >= 0.75) {
      if (hit.open && ctx.index.childrenOf(node.id).length > 0) return into(ctx, node.id);
      const before = firstStaying(ctx, parent, "group", node.id) ?? firstStaying(ctx, parent, "server");
      return { type: "move", parent, before, mark: { node, place: "after" } };
    }
    return into(ctx, node.id);
  }
  if (ctx.searching) return null;
  if (hit.fraction < 0.5) return { type: "move", parent, before: node, mark: { node, place: "before" } };
  return { type: "move", parent, before: firstStaying(ctx, parent, "server", node.id), mark: { node, place: "after" } };
}

/**
 * The sequences of the target parent's groups and servers after the move, as
 * the catalogue store orders them: staying items sorted by order, the moved
 * ones inserted together before the anchor (servers go first when the anchor
 * is a group, groups last when it is a server), or at the end.
 */
export function simulateMove(
  index: CatalogueIndex, items: readonly NodeRef[], parent: string | null, before: NodeRef | null,
): { groups: string[]; servers: string[] } {
  const movedGroups = items.filter((i) => i.kind === "group").map((i) => i.id);
  const movedServers = items.filter((i) => i.kind === "server").map((i) => i.id);
  const place = (staying: string[], moved: string[], at: number) => [...staying.slice(0, at), ...moved, ...staying.slice(at)];
  const groups = index.groupsIn(parent).map((g) => g.id).filter((id) => !movedGroups.includes(id));
  const servers = index.serversIn(parent).map((s) => s.id).filter((id) => !movedServers.includes(id));
  const gAt = before?.kind === "group" && groups.includes(before.id) ? groups.indexOf(before.id) : groups.length;
  const sAt = before?.kind === "server" && servers.includes(before.id)
    ? servers.indexOf(before.id)
    : before ? 0 : servers.length;
  return { groups: place(groups, movedGroups, gAt), servers: place(servers, movedServers, sAt) };
}

/** The catalogue as it would be after the move: what the tree previews while dragging. */
export function previewTree(index: CatalogueIndex, items: readonly NodeRef[], parent: string | null, before: NodeRef | null): ServerTree {
  const after = simulateMove(index, items, parent, before);
  const groupAt = new Map(after.groups.map((id, i) => [id, i]));
  const serverAt = new Map(after.servers.map((id, i) => [id, i]));
  return {
    groups: index.tree.groups.map((g) => (groupAt.has(g.id) ? { ...g, parentId: parent, order: groupAt.get(g.id)! } : g)),
    servers: index.tree.servers.map((s) => (serverAt.has(s.id) ? { ...s, groupId: parent, order: serverAt.get(s.id)! } : s)),
  };
}

/** The hit lies on a dragged row, or one inside a dragged group. */
export function hitsDragged(ctx: DropContext, hit: Hit): boolean {
  return hit.zone === "row" && isDraggedOrInside(ctx, hit.node);
}

/** The move would leave every item where it is and the parent's children in the same order. */
export function changesNothing(index: CatalogueIndex, items: readonly NodeRef[], parent: string | null, before: NodeRef | null): boolean {
  if (items.some((i) => index.parentOf(i) !== parent)) return false;
  const after = simulateMove(index, items, parent, before);
  const same = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);
  return same(after.groups, index.groupsIn(parent).map((g) => g.id)) && same(after.servers, index.serversIn(parent).map((s) => s.id));
}

/** The target of a drop at the hit, or null when nothing is offered there. */
export function dropTarget(ctx: DropContext, hit: Hit): DropTarget | null {
  if (ctx.dragged.length === 0) return null;
  const target = candidate(ctx, hit);
  if (!target || target.type === "favorite") return target;
  const { parent, before } = target;
  if (parent !== null) {
    const chain = ctx.index.ancestors(parent);
    if (ctx.dragged.some((d) => d.kind === "group" && chain.includes(d.id))) return null;
  }
  if (before && ctx.dragged.some((d) => refKey(d) === refKey(before))) return null;
  if (changesNothing(ctx.index, ctx.dragged, parent, before)) return null;
  return target;
}

/**
 * Alt+Up / Alt+Down: the selection moves one place among its siblings of the
 * same kind. Null when the selection is of mixed kinds or parents, not
 * adjacent, or already at the edge.
 */
export function keyboardMove(
  index: CatalogueIndex, selection: readonly NodeRef[], direction: -1 | 1,
): { items: NodeRef[]; parent: string | null; before: NodeRef | null } | null {
  const items = selectionTop(index, selection);
  const first = items[0];
  if (!first || items.some((i) => i.kind !== first.kind)) return null;
  const parent = index.parentOf(first);
  if (items.some((i) => index.parentOf(i) !== parent)) return null;
  const siblings = (first.kind === "group" ? index.groupsIn(parent) : index.serversIn(parent)).map((r) => r.id);
  const at = items.map((i) => siblings.indexOf(i.id)).sort((a, b) => a - b);
  const low = at[0]!;
  const high = at[at.length - 1]!;
  if (low < 0 || high - low !== at.length - 1) return null;
  const ordered = at.map((i): NodeRef => ({ kind: first.kind, id: siblings[i]! }));
  if (direction < 0) {
    if (low === 0) return null;
    return { items: ordered, parent, before: { kind: first.kind, id: siblings[low - 1]! } };
  }
  if (high >= siblings.length - 1) return null;
  const anchor = siblings[high + 2];
  return { items: ordered, parent, before: anchor === undefined ? null : { kind: first.kind, id: anchor } };
}

function selectionTop(index: CatalogueIndex, selection: readonly NodeRef[]): NodeRef[] {
  const groups = new Set(selection.filter((s) => s.kind === "group").map((s) => s.id));
  const seen = new Set<string>();
  return selection.filter((s) => {
    const key = refKey(s);
    if (seen.has(key)) return false;
    seen.add(key);
    return !index.ancestors(index.parentOf(s)).some((g) => groups.has(g));
  });
}
