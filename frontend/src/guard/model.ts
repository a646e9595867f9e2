/*
 * The guard's vocabulary as every guard view shows it: actions, severities and
 * grades in their orders, the default action table, the label maps (keys, read
 * in the language of the moment) and the small pure helpers around decisions.
 */
import { translate } from "../i18n";

export const SNOOZE_MINUTES = [5, 15, 30] as const;
export const GUARD_NOTICE_VERSION = 1;
export const ACTIONS = ["allow", "warn", "confirm", "typeName", "block"] as const;
export const SEVERITIES = ["critical", "danger", "caution"] as const;
export const GRADES = ["prod", "stage", "dev", "test", "local", "unset"] as const;
export const GUARD_AUDIT_EVENTS = [
  "guard.check", "guard.resolve", "guard.block", "guard.snooze", "guard.exception", "guard.uncertain", "guard.config.changed",
] as const;
export const PROD_NAME_WORDS = ["prod", "prd", "production", "live", "운영"] as const;

export type Action = (typeof ACTIONS)[number];
export type Severity = (typeof SEVERITIES)[number];
export type Grade = (typeof GRADES)[number];
export type LineMethod = "osc133" | "origin" | "prompt" | "shadow" | "whole";

export const DEFAULT_ACTION_TABLE: Readonly<Record<Severity, Readonly<Record<Grade, Action>>>> = {
  critical: { prod: "typeName", stage: "typeName", unset: "typeName", dev: "confirm", test: "confirm", local: "confirm" },
  danger: { prod: "typeName", stage: "confirm", unset: "confirm", dev: "warn", test: "warn", local: "warn" },
  caution: { prod: "confirm", stage: "warn", unset: "warn", dev: "allow", test: "allow", local: "allow" },
};

/** A map from values to message keys whose texts are looked up when read. */
export type LabelMap = Readonly<Record<string, string>>;

function labels(keys: Readonly<Record<string, string>>): LabelMap {
  return new Proxy(keys, {
    get: (target, prop) => (typeof prop === "string" && prop in target ? translate(target[prop]!) : undefined),
  });
}

export const actionLabels = labels({
  allow: "guard.model.actionAllow", warn: "guard.model.actionWarn", confirm: "guard.model.actionConfirm",
  typeName: "guard.model.actionTypeName", block: "guard.model.actionBlock",
});
export const actionHelp = labels({
  allow: "guard.model.helpAllow", warn: "guard.model.helpWarn", confirm: "guard.model.helpConfirm",
  typeName: "guard.model.helpTypeName", block: "guard.model.helpBlock",
});
export const severityLabels = labels({
  critical: "guard.model.severityCritical", danger: "guard.model.severityDanger", caution: "guard.model.severityCaution",
});
export const severityHelp = labels({
  critical: "guard.model.severityHelpCritical", danger: "guard.model.severityHelpDanger", caution: "guard.model.severityHelpCaution",
});
export const gradeLabels = labels({
  prod: "guard.model.gradeProd", stage: "guard.model.gradeStage", dev: "guard.model.gradeDev",
  test: "guard.model.gradeTest", local: "guard.model.gradeLocal", unset: "guard.model.gradeUnset",
});
/** A server grade's word in the interface language; an unknown code stays as it is. */
export const gradeWord = (code: string): string => gradeLabels[code] ?? code;
export const ruleSourceLabels = labels({
  builtin: "guard.model.sourceBuiltin", user: "guard.model.sourceUser", admin: "guard.model.sourceAdmin",
});
export const lineMethodLabels = labels({
  osc133: "guard.model.methodOsc133", origin: "guard.model.methodOrigin", prompt: "guard.model.methodPrompt",
  shadow: "guard.model.methodShadow", whole: "guard.model.methodWhole",
});
export const ruleModeLabels = labels({
  command: "guard.model.modeCommand", regex: "guard.model.modeRegex", text: "guard.model.modeText",
});

/** One rule hit of a verdict, as the back end writes it. */
export interface GuardHit {
  readonly ruleId: string;
  readonly name: string;
  readonly severity: Severity;
  readonly source: "builtin" | "user" | "admin";
  readonly action: Action;
  readonly message?: string;
  readonly matched?: string;
  readonly line?: number;
  readonly lines?: readonly number[];
}

export interface GuardVerdict {
  readonly action: Action;
  readonly reason?: string;
  readonly grade: Grade;
  readonly hits: readonly GuardHit[];
  readonly unparseable: boolean;
  /** With unparseable: what could not be read. */
  readonly doubt?: "substitution" | "input" | "pattern" | "code" | "unclosed";
}

/** The answer of "guard:check" and "guard:uncertain". */
export interface GuardDecision {
  readonly checkId: string;
  readonly verdict: GuardVerdict;
  readonly needsHuman: boolean;
  readonly typedTarget?: string;
  readonly serverName: string;
  readonly commandMasked: string;
  readonly allowProceed: boolean;
  readonly allowSnooze: boolean;
  readonly allowException: boolean;
  readonly preApproved?: boolean;
  readonly expiresAt: number;
  readonly suggestGrade?: { readonly nameLooksProd: boolean };
}

export const actionRank = (action: string): number => (ACTIONS as readonly string[]).indexOf(action);

export const maxAction = (a: Action, b: Action): Action => (actionRank(a) >= actionRank(b) ? a : b);

export type Tone = "danger" | "warning" | "info" | "neutral";

export function actionTone(action: string): Tone {
  if (action === "block") return "danger";
  if (action === "typeName" || action === "confirm") return "warning";
  if (action === "warn") return "info";
  return "neutral";
}

export const needsConfirmation = (action: string): boolean => actionRank(action) >= actionRank("confirm");

export function sortHits<H extends Pick<GuardHit, "action" | "line">>(hits: readonly H[]): H[] {
  return hits
    .map((hit, i) => ({ hit, i }))
    .sort((a, b) => actionRank(b.hit.action) - actionRank(a.hit.action) || (a.hit.line ?? 0) - (b.hit.line ?? 0) || a.i - b.i)
    .map((e) => e.hit);
}

export function topHit<H extends Pick<GuardHit, "action" | "line">>(hits: readonly H[]): H | undefined {
  return sortHits(hits)[0];
}

export function decisionTitle(action: string, reason: string | undefined): string {
  if (action === "block") return translate(reason === "prodBlock" ? "guard.model.titleBlockProd" : "guard.model.titleBlocked");
  if (reason === "uncertain") return translate("guard.model.titleUncertain");
  return translate("guard.model.titleRisky");
}

export function hitSummary(hits: readonly GuardHit[]): string {
  const top = topHit(hits);
  if (!top) return translate("guard.model.hitFallback");
  const more = hits.length > 1 ? ` ${translate("guard.model.hitMore", { count: hits.length - 1 })}` : "";
  return translate("guard.model.hitSummary", { name: top.name, ruleId: top.ruleId, more });
}

export function typedTextMatches(typed: string, target: string): boolean {
  const goal = target.trim();
  return goal !== "" && typed.trim().toLowerCase() === goal.toLowerCase();
}

export function oneLinePreview(text: string, limit = 200): string {
  const flat = text.replace(/\s+/g, " ").trim();
  const points = Array.from(flat);
  return points.length > limit ? `${points.slice(0, limit).join("")}…` : flat;
}

export function typeGuide(target: string, isCount: boolean, isLocal = false): string {
  if (isCount) return translate("guard.model.typeCountGuide", { target });
  return translate(isLocal ? "guard.model.typeNameGuideLocal" : "guard.model.typeNameGuideServer", { target });
}

export const snoozeOffered = (decision: Pick<GuardDecision, "allowSnooze">, action: string): boolean =>
  decision.allowSnooze === true && action === "confirm";

const randomPart = () => Math.random().toString(36).slice(2, 6).padEnd(4, "0");

export function makeUserRuleId(name: string, existing: Iterable<string>, random: string = randomPart()): string {
  const taken = new Set(existing);
  const slug = name.toLowerCase().replace(/[^a-z0-9._-]+/g, "-").replace(/^-+|-+$/g, "").slice(0, 40);
  const base = slug === "" ? `user.rule-${random}` : `user.${slug}`;
  let id = base.slice(0, 64);
  for (let n = 2; taken.has(id); n++) id = `${base}-${n}`.slice(0, 64);
  return id;
}

export function parseTagList(text: string): string[] {
  const kept: string[] = [];
  for (const raw of text.split(/[,\n]/)) {
    const piece = Array.from(raw.trim()).slice(0, 40).join("");
    if (piece !== "" && !kept.includes(piece) && kept.length < 20) kept.push(piece);
  }
  return kept;
}
