import { translate } from "../i18n";
import type { PolicySnapshot } from "../settings/edit";
import type { ForwardKind, ForwardRule } from "../serverEditor/forwards";

/** The rule functions shared by the rule dialog, the server editor's Tunnels tab and the tunnel panel. */

export interface TunnelsPolicyInfo {
  readonly allowLocal: boolean;
  readonly allowRemote: boolean;
  readonly allowDynamic: boolean;
  readonly allowNonLoopbackBind: boolean;
  readonly allowedBindPorts: readonly string[];
  readonly allowedTargetPorts: readonly string[];
  readonly maxTunnels: number;
  readonly auditConnections: boolean;
}

export const OPEN_POLICY: TunnelsPolicyInfo = {
  allowLocal: true, allowRemote: true, allowDynamic: true, allowNonLoopbackBind: true,
  allowedBindPorts: [], allowedTargetPorts: [], maxTunnels: 0, auditConnections: false,
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

/** The window's tunnels policy info, read from the policy's "tunnels" area; what is missing allows. */
export function tunnelsPolicy(policy: PolicySnapshot | null | undefined): TunnelsPolicyInfo {
  const area = isObject(policy?.tunnels) ? policy.tunnels : {};
  const flag = (name: string, fallback: boolean) => (typeof area[name] === "boolean" ? (area[name] as boolean) : fallback);
  return {
    allowLocal: flag("allowLocal", true),
    allowRemote: flag("allowRemote", true),
    allowDynamic: flag("allowDynamic", true),
    allowNonLoopbackBind: flag("allowNonLoopbackBind", true),
    allowedBindPorts: texts(area.allowedBindPorts),
    allowedTargetPorts: texts(area.allowedTargetPorts),
    maxTunnels: typeof area.maxTunnels === "number" && Number.isInteger(area.maxTunnels) && area.maxTunnels > 0 ? area.maxTunnels : 0,
    auditConnections: flag("auditConnections", false),
  };
}

export const KINDS: readonly { readonly kind: ForwardKind; readonly label: string; readonly flag: string; readonly help: string }[] = [
  { kind: "local", label: "tunnel.tunnelModel.kindLocal", flag: "-L", help: "tunnel.tunnelModel.helpLocal" },
  { kind: "remote", label: "tunnel.tunnelModel.kindRemote", flag: "-R", help: "tunnel.tunnelModel.helpRemote" },
  { kind: "dynamic", label: "tunnel.tunnelModel.kindDynamic", flag: "-D", help: "tunnel.tunnelModel.helpDynamic" },
];

export const kindInfo = (kind: ForwardKind) => KINDS.find((k) => k.kind === kind) ?? KINDS[0]!;

/** The kind's label with its flag in parentheses. */
export const kindText = (kind: ForwardKind) => `${translate(kindInfo(kind).label)} (${kindInfo(kind).flag})`;

/** A random UUID, or without a UUID source "r", the time in base 36 and six random base-36 digits. */
export function newRuleId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  let tail = "";
  for (let i = 0; i < 6; i++) tail += Math.floor(Math.random() * 36).toString(36);
  return `r${Date.now().toString(36)}${tail}`;
}

/** A new rule of the kind, with that kind's default addresses. */
export function freshRule(kind: ForwardKind = "local", id: string = newRuleId()): ForwardRule {
  switch (kind) {
    case "remote": return { id, kind, bindHost: "localhost", bindPort: 9000, targetHost: "127.0.0.1", targetPort: 8080 };
    case "dynamic": return { id, kind, bindHost: "127.0.0.1", bindPort: 1080 };
    default: return { id, kind, bindHost: "127.0.0.1", bindPort: 5432, targetHost: "", targetPort: 5432 };
  }
}

/**
 * A new rule the policy allows as far as it can: the first kind it permits,
 * and the first port of its lists where the kind's usual port is not on them.
 */
export function allowedFreshRule(policy: TunnelsPolicyInfo): ForwardRule {
  const kind = KINDS.find((k) => kindRefusal(k.kind, policy) === null)?.kind ?? "local";
  const rule = freshRule(kind);
  const allowedPort = (port: number, list: readonly string[]) => (portAllowed(port, list) ? port : rangeOf(list.find((e) => rangeOf(e)) ?? "")?.[0] ?? port);
  return {
    ...rule,
    ...(kind !== "remote" ? { bindPort: allowedPort(rule.bindPort, policy.allowedBindPorts) } : {}),
    ...(rule.targetPort !== undefined ? { targetPort: allowedPort(rule.targetPort, policy.allowedTargetPorts) } : {}),
  };
}

/** The rule switched to another kind: that kind's new rule with the same id, name and auto-start choice. */
export function switchKind(rule: ForwardRule, kind: ForwardKind): ForwardRule {
  return {
    ...freshRule(kind, rule.id),
    ...(rule.name !== undefined ? { name: rule.name } : {}),
    ...(rule.autoStart ? { autoStart: true } : {}),
  };
}

export const defaultBindHost = (kind: ForwardKind) => (kind === "remote" ? "localhost" : "127.0.0.1");

export function effectiveBindHost(rule: Pick<ForwardRule, "kind" | "bindHost">): string {
  const host = (rule.bindHost ?? "").trim();
  return host !== "" ? host : defaultBindHost(rule.kind);
}

export function effectiveTargetHost(rule: Pick<ForwardRule, "kind" | "targetHost">): string {
  const host = (rule.targetHost ?? "").trim();
  return host !== "" ? host : rule.kind === "remote" ? "127.0.0.1" : "";
}

/** host:port, the host in square brackets when it holds ":". */
export function addressText(host: string, port: number | undefined): string {
  return `${host.includes(":") ? `[${host}]` : host}:${port ?? ""}`;
}

export const bindText = (rule: ForwardRule) => addressText(effectiveBindHost(rule), rule.bindPort);

export const targetText = (rule: ForwardRule) =>
  rule.kind === "dynamic" ? "SOCKS5" : addressText(effectiveTargetHost(rule), rule.targetPort);

export function ruleTitle(rule: ForwardRule): string {
  const name = (rule.name ?? "").trim();
  if (name !== "") return name;
  if (rule.kind === "dynamic") return `SOCKS5 ${rule.bindPort}`;
  return `${rule.bindPort} → ${effectiveTargetHost(rule)}:${rule.targetPort ?? ""}`;
}

export function isLoopbackHost(host: string): boolean {
  const h = host.trim().toLowerCase();
  return h === "localhost" || h === "::1" || h === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(h);
}

export const isNonLoopbackBind = (rule: ForwardRule) => rule.kind !== "remote" && !isLoopbackHost(effectiveBindHost(rule));

const KIND_BLOCKED: Readonly<Record<ForwardKind, string>> = {
  local: "tunnel.tunnelModel.kindBlockedLocal",
  remote: "tunnel.tunnelModel.kindBlockedRemote",
  dynamic: "tunnel.tunnelModel.kindBlockedDynamic",
};

export function kindRefusal(kind: ForwardKind, policy: TunnelsPolicyInfo): string | null {
  const allowed = kind === "local" ? policy.allowLocal : kind === "remote" ? policy.allowRemote : policy.allowDynamic;
  return allowed ? null : translate(KIND_BLOCKED[kind]);
}

function rangeOf(entry: string): [number, number] | null {
  const m = /^\s*(\d+)\s*(?:-\s*(\d+)\s*)?$/.exec(entry);
  if (!m) return null;
  return [Number(m[1]), Number(m[2] ?? m[1])];
}

/** Whether the list allows the port; a list with no readable entry allows every port (the back end judges its own). */
export function portAllowed(port: number, list: readonly string[]): boolean {
  const ranges = list.map(rangeOf).filter((r): r is [number, number] => r !== null);
  return ranges.length === 0 || ranges.some(([low, high]) => low <= port && port <= high);
}

const portValid = (port: unknown, min: number): port is number =>
  typeof port === "number" && Number.isInteger(port) && port >= min && port <= 65535;

export type RuleField = "kind" | "bindHost" | "bindPort" | "targetHost" | "targetPort" | "open";

export interface RuleMessage {
  readonly field: RuleField;
  readonly message: string;
}

const SPACE = /\s/u;

/** Every problem of the rule, in field order. */
export function validateRule(rule: ForwardRule, policy: TunnelsPolicyInfo = OPEN_POLICY, others: readonly ForwardRule[] = []): RuleMessage[] {
  const out: RuleMessage[] = [];
  const add = (field: RuleField, key: string, args?: Record<string, string | number>) => out.push({ field, message: translate(key, args) });
  const remote = rule.kind === "remote";

  const refusal = kindRefusal(rule.kind, policy);
  if (refusal) out.push({ field: "kind", message: refusal });

  const bindHost = effectiveBindHost(rule);
  if (SPACE.test(bindHost)) add("bindHost", "tunnel.tunnelModel.addressHasSpace");
  else if (!remote && !policy.allowNonLoopbackBind && !isLoopbackHost(bindHost)) add("bindHost", "tunnel.tunnelModel.loopbackOnly");

  if (!portValid(rule.bindPort, remote ? 0 : 1)) add("bindPort", remote ? "tunnel.tunnelModel.remotePortRange" : "tunnel.tunnelModel.portRange");
  else if (!remote && !portAllowed(rule.bindPort, policy.allowedBindPorts)) {
    add("bindPort", "tunnel.tunnelModel.bindPortNotAllowed", { allowed: policy.allowedBindPorts.join(", ") });
  }

  if (rule.kind !== "dynamic") {
    const target = effectiveTargetHost(rule);
    if (target === "") add("targetHost", rule.kind === "local" ? "tunnel.tunnelModel.targetHostFromServer" : "tunnel.tunnelModel.targetHostLocal");
    else if (SPACE.test(target)) add("targetHost", "tunnel.tunnelModel.addressHasSpace");
    if (!portValid(rule.targetPort, 1)) add("targetPort", "tunnel.tunnelModel.portRange");
    else if (!portAllowed(rule.targetPort, policy.allowedTargetPorts)) {
      add("targetPort", "tunnel.tunnelModel.targetPortNotAllowed", { allowed: policy.allowedTargetPorts.join(", ") });
    }
  }

  if (rule.open) {
    if (rule.kind !== "local") add("open", "tunnel.tunnelModel.openBrowserOnlyLocal");
    else if (rule.open.path !== undefined && rule.open.path.trim() !== "" && !rule.open.path.trim().startsWith("/")) {
      add("open", "tunnel.tunnelModel.pathStartsWithSlash");
    }
  }

  if (rule.bindPort > 0 && !remote && others.some((o) => o.id !== rule.id && o.kind !== "remote" && o.bindPort === rule.bindPort
    && effectiveBindHost(o) === bindHost)) {
    add("bindPort", "tunnel.tunnelModel.portConflict");
  }
  return out;
}

/** Why the policy keeps a saved rule from opening, or null: its first problem that no policy would give. */
export function policyRefusal(rule: ForwardRule, policy: TunnelsPolicyInfo): string | null {
  const own = new Set(validateRule(rule).map((m) => m.message));
  return validateRule(rule, policy).find((m) => !own.has(m.message))?.message ?? null;
}

/** The rule as it is sent and stored: defaults and members its kind does not use left out. */
export function ruleForm(rule: ForwardRule): ForwardRule {
  const name = (rule.name ?? "").trim();
  const bindHost = (rule.bindHost ?? "").trim();
  const path = (rule.open?.path ?? "").trim();
  return {
    id: rule.id,
    kind: rule.kind,
    bindPort: rule.bindPort,
    ...(name !== "" ? { name } : {}),
    ...(bindHost !== "" && bindHost !== defaultBindHost(rule.kind) ? { bindHost } : {}),
    ...(rule.kind !== "dynamic" ? { targetHost: effectiveTargetHost(rule), ...(rule.targetPort !== undefined ? { targetPort: rule.targetPort } : {}) } : {}),
    ...(rule.autoStart ? { autoStart: true } : {}),
    ...(rule.kind === "local" && rule.open ? { open: { scheme: rule.open.scheme, ...(path !== "" ? { path } : {}) } } : {}),
  };
}

export interface CheckPortAnswer {
  readonly free?: unknown;
  readonly reason?: unknown;
  readonly suggestPort?: unknown;
}

/** The text of a port check's answer for the port asked, and whether it reads as success. */
export function portCheckText(answer: CheckPortAnswer, port: number): { readonly ok: boolean; readonly text: string } {
  if (answer.free === true) return { ok: true, text: translate("tunnel.tunnelModel.portFree", { port }) };
  const hint = typeof answer.suggestPort === "number"
    ? ` ${translate("tunnel.tunnelModel.suggestPortHint", { suggestPort: answer.suggestPort })}`
    : "";
  if (answer.reason === "permission") return { ok: false, text: translate("tunnel.tunnelModel.portNeedsAdmin", { hint }) };
  if (answer.reason === "invalid") return { ok: false, text: translate("tunnel.tunnelModel.portInvalid") };
  return { ok: false, text: translate("tunnel.tunnelModel.portInUse", { port, hint }) };
}

const CODE_TEXTS: Readonly<Record<string, string>> = {
  portInUse: "tunnel.tunnelModel.errPortInUse",
  permission: "tunnel.tunnelModel.errPermission",
  invalid: "tunnel.tunnelModel.errInvalid",
  remoteDenied: "tunnel.tunnelModel.errRemoteDenied",
  prohibited: "tunnel.tunnelModel.errProhibited",
  connect: "tunnel.tunnelModel.errConnect",
  needsInput: "tunnel.tunnelModel.errNeedsInput",
  policy: "tunnel.tunnelModel.errPolicy",
  limit: "tunnel.tunnelModel.errLimit",
};

/** The text of a failure: its message, or without one the text of its code (an unknown code as it is). */
export function errorText(code: unknown, message: unknown): string {
  if (typeof message === "string" && message !== "") return message;
  const c = typeof code === "string" ? code : "";
  const key = Object.hasOwn(CODE_TEXTS, c) ? CODE_TEXTS[c] : undefined;
  return key ? translate(key) : c;
}

/** The warning under a non-loopback bind; the firewall sentence is for Windows only. */
export const nonLoopbackWarnKey = (platform: string | undefined) =>
  platform === "win32" ? "tunnel.tunnelModel.nonLoopbackWarn" : "tunnel.tunnelModel.nonLoopbackWarnPlain";
