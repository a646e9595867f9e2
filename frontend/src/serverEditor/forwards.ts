import { hasControl, hasUnicodeSpace, isRecord, unicodeTrim, utf8Length } from "./text";

/** A server's port-forward rules as the Tunnels tab edits them; the checks mirror the store's. */

export type ForwardKind = "local" | "remote" | "dynamic";
export const FORWARD_KINDS: readonly ForwardKind[] = ["local", "remote", "dynamic"];
export const MAX_RULES = 50;

export interface ForwardOpen {
  readonly scheme: string;
  readonly path?: string;
}

export interface ForwardRule {
  readonly id: string;
  readonly name?: string;
  readonly kind: ForwardKind;
  readonly bindHost?: string;
  readonly bindPort: number;
  readonly targetHost?: string;
  readonly targetPort?: number;
  readonly autoStart?: boolean;
  readonly open?: ForwardOpen;
}

const isPort = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 65535;

/** The rules of a draft's "forwards" that read as rules, in order. */
export function readRules(value: unknown): ForwardRule[] {
  if (!Array.isArray(value)) return [];
  const out: ForwardRule[] = [];
  for (const r of value) {
    if (!isRecord(r) || typeof r.id !== "string" || !FORWARD_KINDS.includes(r.kind as ForwardKind) || !isPort(r.bindPort)) continue;
    const open = isRecord(r.open) && typeof r.open.scheme === "string"
      ? { scheme: r.open.scheme, ...(typeof r.open.path === "string" ? { path: r.open.path } : {}) }
      : undefined;
    out.push({
      id: r.id,
      kind: r.kind as ForwardKind,
      bindPort: r.bindPort,
      ...(typeof r.name === "string" ? { name: r.name } : {}),
      ...(typeof r.bindHost === "string" ? { bindHost: r.bindHost } : {}),
      ...(typeof r.targetHost === "string" ? { targetHost: r.targetHost } : {}),
      ...(isPort(r.targetPort) ? { targetPort: r.targetPort } : {}),
      ...(r.autoStart === true ? { autoStart: true } : {}),
      ...(open ? { open } : {}),
    });
  }
  return out;
}

/** A rule in the store's member order, without empty members. */
export function writeRule(rule: ForwardRule): Record<string, unknown> {
  return {
    id: rule.id,
    ...(rule.name !== undefined ? { name: rule.name } : {}),
    kind: rule.kind,
    ...(rule.bindHost !== undefined ? { bindHost: rule.bindHost } : {}),
    bindPort: rule.bindPort,
    ...(rule.targetHost !== undefined ? { targetHost: rule.targetHost } : {}),
    ...(rule.targetPort !== undefined ? { targetPort: rule.targetPort } : {}),
    ...(rule.autoStart ? { autoStart: true } : {}),
    ...(rule.open ? { open: { scheme: rule.open.scheme, ...(rule.open.path !== undefined ? { path: rule.open.path } : {}) } } : {}),
  };
}

/** The rule as the store cleans it: name and listening address trimmed, members its kind does not use removed. */
export function normalizeRule(rule: ForwardRule): ForwardRule {
  const { name, bindHost, targetHost, targetPort, open, ...rest } = rule;
  const trimmedName = name !== undefined ? unicodeTrim(name) : "";
  const trimmedBind = bindHost !== undefined ? unicodeTrim(bindHost) : "";
  return {
    ...rest,
    ...(trimmedName !== "" ? { name: trimmedName } : {}),
    ...(trimmedBind !== "" ? { bindHost: trimmedBind } : {}),
    ...(rule.kind !== "dynamic" && targetHost !== undefined ? { targetHost } : {}),
    ...(rule.kind !== "dynamic" && targetPort !== undefined ? { targetPort } : {}),
    ...(rule.kind === "local" && open ? { open } : {}),
  };
}

export interface RuleProblem {
  readonly field: "id" | "name" | "bindHost" | "bindPort" | "targetHost" | "targetPort" | "open";
  readonly key: string;
}

const hostOk = (h: string) => utf8Length(h) <= 255 && !hasControl(h) && !hasUnicodeSpace(h);

/** The first rule that the store's check refuses, or null. */
export function checkRule(rule: ForwardRule): RuleProblem | null {
  if (utf8Length(rule.id) < 1 || utf8Length(rule.id) > 64 || hasControl(rule.id)) return { field: "id", key: "serverEditor.tunnels.ruleId" };
  if (rule.name !== undefined && (utf8Length(rule.name) > 200 || hasControl(rule.name))) return { field: "name", key: "serverEditor.tunnels.ruleName" };
  if (rule.bindHost !== undefined && rule.bindHost !== "" && !hostOk(rule.bindHost)) return { field: "bindHost", key: "serverEditor.tunnels.bindHostInvalid" };
  if (rule.kind !== "remote" && rule.bindPort === 0) return { field: "bindPort", key: "serverEditor.validation.portRange" };
  if (rule.kind === "dynamic") return rule.open ? { field: "open", key: "serverEditor.tunnels.openSetting" } : null;
  if (rule.targetHost === undefined || rule.targetHost === "" || !hostOk(rule.targetHost)) return { field: "targetHost", key: "serverEditor.tunnels.targetHostInvalid" };
  if (!rule.targetPort) return { field: "targetPort", key: "serverEditor.tunnels.targetPortInvalid" };
  if (!rule.open) return null;
  if (rule.kind !== "local" || (rule.open.scheme !== "http" && rule.open.scheme !== "https")) return { field: "open", key: "serverEditor.tunnels.openSetting" };
  const path = rule.open.path;
  if (path !== undefined && (path === "" || !path.startsWith("/") || utf8Length(path) > 512 || hasControl(path))) {
    return { field: "open", key: "serverEditor.tunnels.openPath" };
  }
  return null;
}

/** The first problem among the rules, each checked as the store will clean it. */
export function rulesProblem(rules: readonly ForwardRule[]): { index: number; problem: RuleProblem } | null {
  for (const [index, rule] of rules.entries()) {
    const problem = checkRule(normalizeRule(rule));
    if (problem) return { index, problem };
  }
  return null;
}

export function addRule(rules: readonly ForwardRule[], rule: ForwardRule): ForwardRule[] {
  return rules.length >= MAX_RULES ? [...rules] : [...rules, rule];
}

export function removeRule(rules: readonly ForwardRule[], id: string): ForwardRule[] {
  return rules.filter((r) => r.id !== id);
}
