import type { CatalogueServer } from "../frame/catalogue";
import { isRecord } from "./text";

/** Every caller allows four jump hosts. */
export const MAX_HOPS = 4;

/** Stands in for the id of a record that has none yet. */
export const NEW_ID = "\u0000new";

export type ChainError =
  | { readonly kind: "missing"; readonly id: string }
  | { readonly kind: "notSsh"; readonly id: string }
  | { readonly kind: "cycle"; readonly id: string }
  | { readonly kind: "tooDeep"; readonly max: number };

export type ChainResult = { readonly ok: true; readonly hops: CatalogueServer[] } | { readonly ok: false; readonly error: ChainError };

export function viaId(record: Readonly<Record<string, unknown>>): string | null {
  const via = record.via;
  return isRecord(via) && typeof via.serverId === "string" && via.serverId !== "" ? via.serverId : null;
}

export function isSsh(record: Readonly<Record<string, unknown>>): boolean {
  return record.protocol === undefined || record.protocol === null || record.protocol === "ssh";
}

/** The jump hosts of a server in connection order, the directly reachable one first. */
export function resolveChain(servers: readonly CatalogueServer[], id: string, max = MAX_HOPS): ChainResult {
  const find = (wanted: string) => servers.find((s) => s.id === wanted);
  let current = find(id);
  if (!current) return { ok: false, error: { kind: "missing", id } };
  const visited = new Set([id]);
  const hops: CatalogueServer[] = [];
  for (;;) {
    const next = viaId(current);
    if (next === null) return { ok: true, hops: hops.reverse() };
    const hop = find(next);
    if (!hop) return { ok: false, error: { kind: "missing", id: next } };
    if (!isSsh(hop)) return { ok: false, error: { kind: "notSsh", id: next } };
    if (visited.has(next)) return { ok: false, error: { kind: "cycle", id: next } };
    if (hops.length >= max) return { ok: false, error: { kind: "tooDeep", max } };
    visited.add(next);
    hops.push(hop);
    current = hop;
  }
}

/** The catalogue with the draft in place of its stored record (or added when new). */
export function withDraft(servers: readonly CatalogueServer[], draft: Readonly<Record<string, unknown>>): { servers: CatalogueServer[]; id: string } {
  const id = typeof draft.id === "string" && draft.id !== "" ? draft.id : NEW_ID;
  const candidate = { ...draft, id } as CatalogueServer;
  const at = servers.findIndex((s) => s.id === id);
  const list = [...servers];
  if (at >= 0) list[at] = candidate;
  else list.push(candidate);
  return { servers: list, id };
}

/** The draft's chain as it would be after saving. */
export function draftChain(servers: readonly CatalogueServer[], draft: Readonly<Record<string, unknown>>): ChainResult {
  const { servers: list, id } = withDraft(servers, draft);
  const target = viaId(draft);
  if (target !== null && (target === id || !servers.some((s) => s.id === target && isSsh(s)))) {
    return { ok: false, error: { kind: "notSsh", id: target } };
  }
  return resolveChain(list, id);
}

export function chainErrorKey(error: ChainError): { key: string; args?: Record<string, number> } {
  switch (error.kind) {
    case "missing": return { key: "serverEditor.jump.missing" };
    case "notSsh": return { key: "serverEditor.jump.mustBeSsh" };
    case "cycle": return { key: "serverEditor.jump.cycle" };
    case "tooDeep": return { key: "serverEditor.jump.tooDeep", args: { max: error.max } };
  }
}

export interface JumpCandidate {
  readonly server: CatalogueServer;
  /** Why the server cannot be this draft's jump host; absent when it can. */
  readonly blocked?: ChainError;
}

/** The SSH servers other than the draft itself, each with whether choosing it would break the chain. */
export function jumpCandidates(servers: readonly CatalogueServer[], draft: Readonly<Record<string, unknown>>): JumpCandidate[] {
  const self = typeof draft.id === "string" ? draft.id : "";
  return servers
    .filter((s) => isSsh(s) && s.id !== self)
    .map((server) => {
      const result = draftChain(servers, { ...draft, via: { serverId: server.id } });
      return result.ok ? { server } : { server, blocked: result.error };
    });
}

/** Candidates matching a search by name or address. */
export function filterCandidates(list: readonly JumpCandidate[], query: string): JumpCandidate[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...list];
  return list.filter(({ server }) => server.name.toLowerCase().includes(q) || server.host.toLowerCase().includes(q));
}

/** The route as names: the hops, then the draft's own name. */
export function routeText(hops: readonly CatalogueServer[], ownName: string): string {
  return [...hops.map((h) => h.name || h.host), ownName].join(" → ");
}
