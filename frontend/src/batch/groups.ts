/*
 * Result comparison: output normalised by the comparison settings, servers
 * grouped by equal results with a baseline, and the comparison of two runs.
 */
import type { Norm, Row } from "./model";

export interface CompiledPatterns {
  readonly valid: readonly RegExp[];
  readonly invalid: readonly string[];
}

/** Custom patterns; one that does not compile or that matches the empty string is ignored and listed. */
export function compilePatterns(patterns: readonly string[]): CompiledPatterns {
  const valid: RegExp[] = [];
  const invalid: string[] = [];
  for (const p of patterns) {
    if (p === "") continue;
    try {
      const re = new RegExp(p, "g");
      if (new RegExp(p).test("")) invalid.push(p);
      else valid.push(re);
    } catch {
      invalid.push(p);
    }
  }
  return { valid, invalid };
}

const ISO_TIME = /\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:[.,]\d+)?(?:Z|[+-]\d{2}:?\d{2})?/g;
const MONTH = "(?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)";
const SYSLOG_FULL = new RegExp(
  `(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun),? ${MONTH} +\\d{1,2} \\d{2}:\\d{2}:\\d{2}(?: (?:[A-Z]{2,5}|[+-]\\d{4}))? \\d{4}`, "g");
const SYSLOG_SHORT = new RegExp(`${MONTH} +\\d{1,2} \\d{2}:\\d{2}:\\d{2}`, "g");
const BARE_TIME = /(?<![\d:])\d{2}:\d{2}:\d{2}(?:[.,]\d+)?(?![\d:])/g;
const IPV6 = /(?<![\w:])(?:(?:[0-9a-f]{1,4}:){7}[0-9a-f]{1,4}|(?:[0-9a-f]{1,4}:){1,7}:(?:[0-9a-f]{1,4}(?::[0-9a-f]{1,4}){0,6})?|::(?:[0-9a-f]{1,4}:){0,6}[0-9a-f]{1,4})(?![\w:])/gi;
const IPV4 = /(?<![\w.])(?:\d{1,3}\.){3}\d{1,3}(?![\w]|\.\d)/g;

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

function hostCandidates(name: string, host: string): string[] {
  const out = new Set<string>();
  for (const c of [name.trim(), host.trim()]) if ([...c].length >= 2) out.add(c);
  const h = host.trim();
  if (h !== "" && !/^[\d.]+$/.test(h) && !h.includes(":")) {
    const label = h.split(".")[0]!;
    if ([...label].length >= 3) out.add(label);
  }
  return [...out].sort((a, b) => b.length - a.length);
}

/** A row's text for comparison: stdout, and stderr under a marker line when the settings include it. */
export function rowText(r: Pick<Row, "stdout" | "stderr">, norm: Norm): string {
  return norm.includeStderr && r.stderr !== "" ? `${r.stdout}\n--- stderr ---\n${r.stderr}` : r.stdout;
}

export function normalise(text: string, server: { name: string; host: string }, norm: Norm, patterns: CompiledPatterns): string {
  let s = text;
  if (norm.lineEndings) s = s.replace(/\r\n?/g, "\n");
  if (norm.hostnames) {
    const candidates = hostCandidates(server.name, server.host);
    if (candidates.length > 0) s = s.replace(new RegExp(candidates.map(escapeRe).join("|"), "gi"), "<host>");
  }
  if (norm.timestamps) {
    for (const re of [ISO_TIME, SYSLOG_FULL, SYSLOG_SHORT, BARE_TIME]) s = s.replace(re, "<time>");
  }
  if (norm.ips) s = s.replace(IPV6, "<ip>").replace(IPV4, "<ip>");
  for (const re of patterns.valid) s = s.replace(re, "<…>");
  if (norm.trimTrailing) s = s.replace(/[ \t]+$/gm, "").replace(/\n+$/, "");
  return s;
}

export const normalisedRow = (r: Row, norm: Norm, patterns: CompiledPatterns) =>
  normalise(rowText(r, norm), r, norm, patterns);

export type GroupKind = "output" | "failed" | "timeout" | "skipped" | "cancelled" | "pending";
const KIND_ORDER: readonly GroupKind[] = ["output", "failed", "timeout", "skipped", "cancelled", "pending"];

export interface ResultGroup {
  readonly key: string;
  readonly kind: GroupKind;
  readonly exitCode: number | null;
  readonly serverIds: string[];
  readonly sample: string;
  readonly reason: string | null;
}

/** The group key, kind and the parts a group takes from its first row. */
export function groupKey(r: Row, norm: Norm, patterns: CompiledPatterns): Omit<ResultGroup, "serverIds"> {
  const status = r.status === "failed" && !r.error ? "ok" : r.status;
  switch (status) {
    case "ok": {
      const text = normalisedRow(r, norm, patterns);
      return { key: JSON.stringify(["output", r.exitCode, r.signal, text]), kind: "output", exitCode: r.exitCode, sample: text, reason: null };
    }
    case "failed": {
      const error = r.error ?? "";
      return { key: JSON.stringify(["failed", normalise(error, r, norm, patterns)]), kind: "failed", exitCode: null, sample: "", reason: error };
    }
    case "skipped":
      return { key: JSON.stringify(["skipped", r.skip]), kind: "skipped", exitCode: null, sample: "", reason: r.skip };
    case "timeout":
    case "cancelled":
      return { key: JSON.stringify([status]), kind: status, exitCode: null, sample: "", reason: null };
    default:
      return { key: JSON.stringify(["pending"]), kind: "pending", exitCode: null, sample: "", reason: null };
  }
}

export interface Grouping {
  readonly groups: ResultGroup[];
  readonly invalid: readonly string[];
}

export function groupRows(rows: readonly Row[], norm: Norm): Grouping {
  const patterns = compilePatterns(norm.patterns);
  const byKey = new Map<string, ResultGroup & { first: number }>();
  rows.forEach((r, index) => {
    const g = groupKey(r, norm, patterns);
    const found = byKey.get(g.key);
    if (found) found.serverIds.push(r.serverId);
    else byKey.set(g.key, { ...g, serverIds: [r.serverId], first: index });
  });
  const groups = [...byKey.values()].sort((a, b) =>
    KIND_ORDER.indexOf(a.kind) - KIND_ORDER.indexOf(b.kind)
    || b.serverIds.length - a.serverIds.length
    || (a.kind === "output" ? Number(a.exitCode !== 0) - Number(b.exitCode !== 0) : 0)
    || a.first - b.first);
  return { groups: groups.map(({ first: _first, ...g }) => g), invalid: patterns.invalid };
}

/** The baseline: the chosen output group while it exists, else the first output group. */
export function baselineOf(groups: readonly ResultGroup[], chosen: string | null): ResultGroup | null {
  const outputs = groups.filter((g) => g.kind === "output");
  return outputs.find((g) => g.key === chosen) ?? outputs[0] ?? null;
}

/** Bijective base 26: A..Z, AA, AB... */
export function groupLetter(index: number): string {
  let n = index + 1;
  let out = "";
  while (n > 0) {
    const r = (n - 1) % 26;
    out = String.fromCharCode(65 + r) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

/** Server id to its group's export label, rendered by `label(letter, isBaseline)` with the letter the view shows. */
export function exportLabels(groups: readonly ResultGroup[], baseline: ResultGroup | null,
  label: (letter: string, base: boolean) => string): Record<string, string> {
  const out: Record<string, string> = {};
  groups.forEach((g, i) => {
    const text = label(groupLetter(i), g === baseline);
    for (const id of g.serverIds) out[id] = text;
  });
  return out;
}

// ---- two runs ----

export type RunKind = "same" | "changed" | "onlyBefore" | "onlyAfter";

export interface RunRow {
  readonly serverId: string;
  readonly name: string;
  readonly host: string;
  readonly before: Row | null;
  readonly after: Row | null;
  readonly kind: RunKind;
  readonly stateChanged: boolean;
}

export interface RunComparison {
  readonly rows: RunRow[];
  readonly hashOnly: boolean;
  readonly counts: Readonly<Record<RunKind, number>>;
  readonly invalid: readonly string[];
}

export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(text));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("");
}

export async function compareRuns(
  before: { rows: readonly Row[]; summary: boolean },
  after: { rows: readonly Row[]; summary: boolean },
  norm: Norm,
): Promise<RunComparison> {
  const hashOnly = before.summary || after.summary;
  const patterns = compilePatterns(norm.patterns);
  const key = async (r: Row): Promise<string> => {
    if (!hashOnly) return groupKey(r, norm, patterns).key;
    const bare = groupKey({ ...r, stdout: "", stderr: "" }, norm, patterns);
    if (bare.kind !== "output") return bare.key;
    return `${bare.key}#${r.outputHash ?? await sha256Hex(`${r.stdout}\u0000${r.stderr}`)}`;
  };
  const earlier = new Map(before.rows.map((r) => [r.serverId, r]));
  const later = new Map(after.rows.map((r) => [r.serverId, r]));
  const ids = [...after.rows.map((r) => r.serverId), ...before.rows.map((r) => r.serverId).filter((id) => !later.has(id))];
  const rows: RunRow[] = [];
  const counts: Record<RunKind, number> = { same: 0, changed: 0, onlyBefore: 0, onlyAfter: 0 };
  for (const id of [...new Set(ids)]) {
    const b = earlier.get(id) ?? null;
    const a = later.get(id) ?? null;
    const kind: RunKind = !a ? "onlyBefore" : !b ? "onlyAfter" : (await key(a)) === (await key(b)) ? "same" : "changed";
    const stateChanged = a !== null && b !== null && (a.status !== b.status || a.exitCode !== b.exitCode || a.signal !== b.signal);
    const shown = a ?? b!;
    counts[kind]++;
    rows.push({ serverId: id, name: shown.name, host: shown.host, before: b, after: a, kind, stateChanged });
  }
  return { rows, hashOnly, counts, invalid: patterns.invalid };
}
