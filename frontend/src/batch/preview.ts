/* The preview answer as the view reads it, and the confirmation it leads to. */
import { actionRank } from "../guard/model";

export interface GuardHitInfo {
  readonly ruleId: string;
  readonly name: string;
  readonly action: string;
  readonly line?: number;
}

export interface TargetGuard {
  readonly action: string;
  readonly hits: readonly GuardHitInfo[];
}

export interface PreviewTarget {
  readonly serverId: string;
  readonly name: string;
  readonly host: string;
  readonly port: number;
  readonly user: string;
  readonly group: string;
  readonly environment: string | null;
  readonly command: string;
  readonly skip: string | null;
  readonly guard: TargetGuard | null;
}

export interface GuardSummary {
  readonly checkId: string;
  readonly worst: string;
  readonly counts: Readonly<Record<string, number>>;
  readonly needsHuman: boolean;
  readonly blockedServerIds: readonly string[];
  readonly unsetGradeCount: number;
}

export interface Preview {
  readonly targets: readonly PreviewTarget[];
  readonly prodCount: number;
  readonly missingVars: readonly string[];
  readonly screenCommands: readonly string[];
  readonly maxTargets: number | null;
  readonly waves: number | null;
  readonly guard: GuardSummary | null;
}

type Obj = Readonly<Record<string, unknown>>;
const obj = (v: unknown): Obj => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Obj) : {});
const str = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

function readHit(v: unknown): GuardHitInfo {
  const h = obj(v);
  return { ruleId: str(h.ruleId), name: str(h.name), action: str(h.action), ...(typeof h.line === "number" ? { line: h.line } : {}) };
}

export function readPreview(value: unknown): Preview {
  const v = obj(value);
  const targets = (Array.isArray(v.targets) ? v.targets : []).map((e): PreviewTarget => {
    const t = obj(e);
    const g = t.guard === undefined ? null : obj(t.guard);
    return {
      serverId: str(t.serverId), name: str(t.name), host: str(t.host), port: num(t.port), user: str(t.user), group: str(t.group),
      environment: typeof t.environment === "string" ? t.environment : null, command: str(t.command),
      skip: typeof t.skip === "string" ? t.skip : null,
      guard: g ? { action: str(g.action), hits: (Array.isArray(g.hits) ? g.hits : []).map(readHit) } : null,
    };
  });
  const g = v.guard === undefined ? null : obj(v.guard);
  const counts: Record<string, number> = {};
  if (g) for (const [k, n] of Object.entries(obj(g.counts))) counts[k] = num(n);
  const limits = obj(v.limits);
  return {
    targets, prodCount: num(v.prodCount), missingVars: texts(v.missingVars), screenCommands: texts(v.screenCommands),
    maxTargets: typeof limits.maxTargets === "number" ? limits.maxTargets : null,
    waves: typeof v.waves === "number" ? v.waves : null,
    guard: g ? {
      checkId: str(g.checkId), worst: str(g.worst), counts, needsHuman: g.needsHuman === true,
      blockedServerIds: texts(g.blockedServerIds), unsetGradeCount: num(g.unsetGradeCount),
    } : null,
  };
}

/** Hits by severity of their action, highest first, then by line. */
export function orderedHits(hits: readonly GuardHitInfo[]): GuardHitInfo[] {
  return hits.map((hit, i) => ({ hit, i }))
    .sort((a, b) => actionRank(b.hit.action) - actionRank(a.hit.action) || (a.hit.line ?? 0) - (b.hit.line ?? 0) || a.i - b.i)
    .map((e) => e.hit);
}

/** A preview that stops a run before anything is sent. */
export const previewBlocks = (p: Preview) => p.missingVars.length > 0 || p.guard?.worst === "block";

export interface Confirmation {
  readonly prod: number;
  readonly total: number;
  readonly guard: GuardSummary | null;
  /** A person must answer the guard. */
  readonly human: boolean;
  /** The target count must be typed. */
  readonly typeCount: boolean;
  readonly hitNames: readonly string[];
}

/** The confirmation a preview asks for before a run, or null when the run starts at once. */
export function confirmationOf(p: Preview): Confirmation | null {
  const human = p.guard?.needsHuman === true;
  if (p.prodCount <= 0 && !human) return null;
  const names: string[] = [];
  for (const t of p.targets) {
    for (const h of orderedHits(t.guard?.hits ?? [])) if (h.name !== "" && !names.includes(h.name)) names.push(h.name);
  }
  return {
    prod: p.prodCount, total: p.targets.length, guard: p.guard, human,
    typeCount: p.prodCount > 0 || p.guard?.worst === "typeName", hitNames: names,
  };
}

/** The typed count confirms when its trimmed text is a number equal to the total. */
export const countMatches = (typed: string, total: number) => typed.trim() !== "" && Number(typed.trim()) === total;
