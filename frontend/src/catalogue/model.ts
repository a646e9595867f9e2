import { serverProtocol, type CatalogueGroup, type CatalogueServer, type ServerTree } from "../frame/catalogue";

/*
 * How the sidebar reads the catalogue: parents and children, the order of
 * siblings, and the rows that a search and the collapsed groups leave visible.
 */

export type NodeKind = "group" | "server";

export interface NodeRef {
  readonly kind: NodeKind;
  readonly id: string;
}

/** The order of a record as a plain number; anything that is no number counts as 0. */
export function orderOf(record: { readonly order?: unknown }): number {
  const n = Number(record.order ?? 0);
  return Number.isNaN(n) ? 0 : n;
}

function sortByOrder<T extends { readonly order?: unknown }>(list: readonly T[]): T[] {
  // Array.prototype.sort is stable: equal orders keep the catalogue's order.
  return [...list].sort((a, b) => orderOf(a) - orderOf(b));
}

/** The catalogue indexed by parent: null stands for the top level. */
export class CatalogueIndex {
  readonly groups = new Map<string, CatalogueGroup>();
  readonly servers = new Map<string, CatalogueServer>();
  private readonly childGroups = new Map<string | null, CatalogueGroup[]>();
  private readonly childServers = new Map<string | null, CatalogueServer[]>();

  constructor(readonly tree: ServerTree, hidden: ReadonlySet<string> = new Set()) {
    for (const g of tree.groups) if (!this.groups.has(g.id)) this.groups.set(g.id, g);
    for (const s of tree.servers) if (!this.servers.has(s.id)) this.servers.set(s.id, s);
    const groupsBy = new Map<string | null, CatalogueGroup[]>();
    const serversBy = new Map<string | null, CatalogueServer[]>();
    const push = <T>(map: Map<string | null, T[]>, key: string | null, value: T) => {
      const list = map.get(key);
      if (list) list.push(value);
      else map.set(key, [value]);
    };
    for (const g of this.groups.values()) push(groupsBy, this.parentOfGroup(g), g);
    const holdsHidden = new Set<string | null>();
    for (const s of this.servers.values()) {
      if (!hidden.has(s.id)) push(serversBy, this.parentOfServer(s), s);
      else holdsHidden.add(this.parentOfServer(s));
    }
    // A group that holds nothing but hidden servers (the quick-connect group
    // made for a server still connecting) is hidden with them; an empty group
    // the user made stays.
    const onlyHidden = new Map<string, boolean>();
    const hides = (id: string, seen: Set<string>): boolean => {
      const known = onlyHidden.get(id);
      if (known !== undefined) return known;
      if (seen.has(id)) return false;
      seen.add(id);
      const children = groupsBy.get(id) ?? [];
      const childrenHidden = children.map((g) => hides(g.id, seen));
      const result = !serversBy.has(id) && childrenHidden.every(Boolean) && (holdsHidden.has(id) || childrenHidden.length > 0);
      onlyHidden.set(id, result);
      return result;
    };
    for (const [k, v] of groupsBy) this.childGroups.set(k, sortByOrder(v.filter((g) => !hides(g.id, new Set()))));
    for (const [k, v] of serversBy) this.childServers.set(k, sortByOrder(v));
  }

  /** A parent that is itself or names no group puts the group at the top level. */
  parentOfGroup(group: CatalogueGroup): string | null {
    const p = group.parentId;
    return typeof p === "string" && p !== group.id && this.groups.has(p) ? p : null;
  }

  parentOfServer(server: CatalogueServer): string | null {
    const p = server.groupId;
    return typeof p === "string" && this.groups.has(p) ? p : null;
  }

  parentOf(node: NodeRef): string | null {
    if (node.kind === "group") {
      const g = this.groups.get(node.id);
      return g ? this.parentOfGroup(g) : null;
    }
    const s = this.servers.get(node.id);
    return s ? this.parentOfServer(s) : null;
  }

  groupsIn(parent: string | null): readonly CatalogueGroup[] {
    return this.childGroups.get(parent) ?? [];
  }

  serversIn(parent: string | null): readonly CatalogueServer[] {
    return this.childServers.get(parent) ?? [];
  }

  /** The children of a parent as shown: groups first, then servers. */
  childrenOf(parent: string | null): NodeRef[] {
    return [
      ...this.groupsIn(parent).map((g): NodeRef => ({ kind: "group", id: g.id })),
      ...this.serversIn(parent).map((s): NodeRef => ({ kind: "server", id: s.id })),
    ];
  }

  /** The first child of a group: its first group, else its first server. */
  firstChild(parent: string | null): NodeRef | null {
    return this.childrenOf(parent)[0] ?? null;
  }

  /** The group and its ancestors, nearest first (cycles among the parents end the walk). */
  ancestors(groupId: string | null): string[] {
    const out: string[] = [];
    let at = groupId;
    while (at !== null && !out.includes(at)) {
      out.push(at);
      const g = this.groups.get(at);
      at = g ? this.parentOfGroup(g) : null;
    }
    return out;
  }

  /** The node lies inside the group (at any depth). */
  isInside(node: NodeRef, groupId: string): boolean {
    const start = this.parentOf(node);
    return this.ancestors(start).includes(groupId);
  }

  /** Every server below a group, in tree order. */
  serversBelow(groupId: string): CatalogueServer[] {
    const out: CatalogueServer[] = [];
    const walk = (id: string, seen: Set<string>) => {
      if (seen.has(id)) return;
      seen.add(id);
      for (const g of this.groupsIn(id)) walk(g.id, seen);
      out.push(...this.serversIn(id));
    };
    walk(groupId, new Set());
    return out;
  }

  /** Every node in depth-first tree order (all groups open). */
  treeOrder(): NodeRef[] {
    const out: NodeRef[] = [];
    const walk = (parent: string | null) => {
      for (const g of this.groupsIn(parent)) {
        out.push({ kind: "group", id: g.id });
        walk(g.id);
      }
      for (const s of this.serversIn(parent)) out.push({ kind: "server", id: s.id });
    };
    walk(null);
    return out;
  }
}

export const sameRef = (a: NodeRef, b: NodeRef) => a.kind === b.kind && a.id === b.id;
export const refKey = (r: NodeRef) => `${r.kind}:${r.id}`;

/** The dragged or moved set reduced to its top-most items, in tree order. */
export function topMost(index: CatalogueIndex, items: readonly NodeRef[]): NodeRef[] {
  const groups = new Set(items.filter((i) => i.kind === "group").map((i) => i.id));
  const wanted = new Set(items.map(refKey));
  return index
    .treeOrder()
    .filter((n) => wanted.has(refKey(n)))
    .filter((n) => !index.ancestors(index.parentOf(n)).some((g) => groups.has(g)));
}

// ---- search ----

/** The words a search is compared with beyond the record itself (localised, and the ports present now). */
export interface SearchContext {
  /** "serial console", "serial", "console" in the current language. */
  readonly serialWords: readonly string[];
  /** "remote", "remote desktop" in the current language. */
  readonly remoteWords: readonly string[];
  readonly ports: readonly SerialPortInfo[];
}

export interface SerialPortInfo {
  readonly path?: string;
  readonly name?: string;
  readonly id?: string;
  readonly label?: string;
  readonly vid?: number | string;
  readonly pid?: number | string;
  readonly product?: string;
  readonly manufacturer?: string;
  readonly serialNumber?: string;
}

export interface Match {
  /** The tag through which alone the server matched, shown after a "#". */
  readonly tag?: string;
}

export function normalizeQuery(text: string): string {
  return text.trim().toLowerCase();
}

const portKey = (p: unknown) => (typeof p === "string" ? p.replace(/^\\\\\.\\/, "").toLowerCase() : "");
const idText = (v: unknown) => (typeof v === "number" || typeof v === "string" ? String(v).toLowerCase() : undefined);

/** The listed port behind a serial entry: by path, name or stable id, else by its USB identity. */
export function presentPort(server: CatalogueServer, ports: readonly SerialPortInfo[]): SerialPortInfo | undefined {
  const wanted = portKey(server.serial?.port);
  if (wanted !== "") {
    const direct = ports.find((p) => [p.path, p.name, p.id].some((v) => portKey(v) === wanted));
    if (direct) return direct;
  }
  const match = server.serial?.match;
  if (typeof match !== "object" || match === null) return undefined;
  const m = match as { vid?: unknown; pid?: unknown; serialNumber?: unknown };
  const vid = idText(m.vid);
  const pid = idText(m.pid);
  const serialNumber = typeof m.serialNumber === "string" && m.serialNumber !== "" ? m.serialNumber : undefined;
  if (vid === undefined && pid === undefined && serialNumber === undefined) return undefined;
  const found = ports.filter(
    (p) =>
      (vid === undefined || idText(p.vid) === vid) &&
      (pid === undefined || idText(p.pid) === pid) &&
      (serialNumber === undefined || p.serialNumber === serialNumber),
  );
  return found.length === 1 || (serialNumber !== undefined && found.length >= 1) ? found[0] : undefined;
}

/** Whether a server matches the query (already trimmed and lower-cased); null when it does not. */
export function matchServer(server: CatalogueServer, query: string, ctx: SearchContext): Match | null {
  if (query === "") return {};
  const has = (v: unknown) => typeof v === "string" && v.toLowerCase().includes(query);
  const tag = (server.tags ?? []).find(has);
  const protocol = serverProtocol(server);
  if (protocol === "serial") {
    const port = presentPort(server, ctx.ports);
    const words = [
      ...ctx.serialWords,
      server.serial?.port,
      ...(port ? [port.path, port.name, port.label, port.product, port.manufacturer, port.serialNumber] : []),
    ];
    const keywords = words.filter((w): w is string => typeof w === "string" && w !== "").join(" ");
    if (has(server.name) || has(keywords)) return {};
    return tag !== undefined ? { tag } : null;
  }
  if (has(server.name) || has(server.host)) return {};
  if ((protocol === "rdp" || protocol === "vnc") && query.length >= 2 && [protocol, ...ctx.remoteWords].some(has)) return {};
  return tag !== undefined ? { tag } : null;
}

// ---- visible rows ----

export interface Row {
  readonly kind: NodeKind;
  readonly id: string;
  readonly depth: number;
  readonly parent: string | null;
  /** Favourite rows are listed apart from the tree rows. */
  readonly section: "favorites" | "tree";
}

export interface View {
  readonly favorites: readonly Row[];
  readonly rows: readonly Row[];
  readonly matches: ReadonlyMap<string, Match>;
  /** Matching servers anywhere below each group. */
  readonly counts: ReadonlyMap<string, number>;
  readonly matchCount: number;
}

/** The rows of the sidebar for a query and the collapsed groups. */
export function buildView(index: CatalogueIndex, query: string, collapsed: ReadonlySet<string>, ctx: SearchContext): View {
  const matches = new Map<string, Match>();
  for (const parent of [null, ...index.groups.keys()]) {
    for (const s of index.serversIn(parent)) {
      const m = matchServer(s, query, ctx);
      if (m) matches.set(s.id, m);
    }
  }
  const counts = new Map<string, number>();
  const countOf = (groupId: string, seen: Set<string>): number => {
    const known = counts.get(groupId);
    if (known !== undefined) return known;
    if (seen.has(groupId)) return 0;
    seen.add(groupId);
    let n = index.serversIn(groupId).filter((s) => matches.has(s.id)).length;
    for (const g of index.groupsIn(groupId)) n += countOf(g.id, seen);
    counts.set(groupId, n);
    return n;
  };
  for (const id of index.groups.keys()) countOf(id, new Set());
  const searching = query !== "";
  const rows: Row[] = [];
  const walk = (parent: string | null, depth: number) => {
    for (const g of index.groupsIn(parent)) {
      if (searching && (counts.get(g.id) ?? 0) === 0) continue;
      rows.push({ kind: "group", id: g.id, depth, parent, section: "tree" });
      if (searching || !collapsed.has(g.id)) walk(g.id, depth + 1);
    }
    for (const s of index.serversIn(parent)) {
      if (matches.has(s.id)) rows.push({ kind: "server", id: s.id, depth, parent, section: "tree" });
    }
  };
  walk(null, 0);
  const favorites = [...matches.keys()]
    .map((id) => index.servers.get(id)!)
    .filter((s) => s.favorite === true)
    .sort((a, b) => String(a.name ?? "").localeCompare(String(b.name ?? ""), "ko"))
    .map((s): Row => ({ kind: "server", id: s.id, depth: 0, parent: index.parentOfServer(s), section: "favorites" }));
  return { favorites, rows, matches, counts, matchCount: matches.size };
}

/**
 * Pixels of indentation of a row. Groups and servers of one depth start at the
 * same place (a server's state dot sits in the column of a group's twisty), so
 * a server after an open group never looks like one of its children.
 */
export function indentOf(row: Row): number {
  return 8 + 12 * row.depth;
}
