/** One trusted host key or pinned certificate as "knownHosts:list" answers it. */
export interface KnownHostEntry {
  readonly id: string;
  readonly host: string;
  readonly port: number;
  readonly algorithm: string;
  readonly fingerprint: string;
  /** Milliseconds since the epoch; null when the entry does not say. */
  readonly addedAt: number | null;
  readonly kind: string | null;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** The entries of a list answer; members of other shapes are left out. */
export function readKnownHosts(value: unknown): KnownHostEntry[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isRecord).filter((e) => typeof e.id === "string").map((e) => ({
    id: e.id as string,
    host: typeof e.host === "string" ? e.host : "",
    port: typeof e.port === "number" ? e.port : 0,
    algorithm: typeof e.algorithm === "string" ? e.algorithm : "",
    fingerprint: typeof e.fingerprint === "string" ? e.fingerprint : "",
    addedAt: typeof e.addedAt === "number" && Number.isFinite(e.addedAt) ? e.addedAt : null,
    kind: typeof e.kind === "string" ? e.kind : null,
  }));
}

/** The entries whose host, port, key type or fingerprint hold the query (case aside). */
export function filterKnownHosts(entries: readonly KnownHostEntry[], query: string): readonly KnownHostEntry[] {
  const q = query.trim().toLowerCase();
  if (q === "") return entries;
  return entries.filter((e) =>
    [e.host, String(e.port), e.algorithm, e.fingerprint].some((field) => field.toLowerCase().includes(q)));
}
