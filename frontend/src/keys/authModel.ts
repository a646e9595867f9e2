import { translate } from "../i18n";
import { fmtDateTime } from "../format";
import { isObject, type PolicySnapshot } from "../settings/edit";

// ---- sign-in steps ----

/** The login steps in the order they are offered for adding. */
export const STEPS = ["publickey", "agent", "password", "keyboard-interactive"] as const;
export type Step = (typeof STEPS)[number];

const STEP_KEYS: Readonly<Record<Step, string>> = {
  publickey: "keys.authModel.stepKey",
  agent: "keys.authModel.stepAgent",
  password: "keys.authModel.stepPassword",
  "keyboard-interactive": "keys.authModel.stepKeyboardInteractive",
};

export const stepLabel = (step: string): string => (step in STEP_KEYS ? translate(STEP_KEYS[step as Step]) : step);

/** The stored step list; a list of fewer than two steps counts as none. */
export function readSteps(value: unknown): string[] {
  const steps = Array.isArray(value) ? value.filter((s): s is string => typeof s === "string") : [];
  return steps.length >= 2 ? steps : [];
}

/** The two steps that turning multi-step sign-in on starts with. */
export function firstSteps(method: string): string[] {
  if (method === "key") return ["publickey", "password"];
  if (method === "agent") return ["agent", "password"];
  return ["password", "keyboard-interactive"];
}

/** The value to store: a copy of two or more steps, else nothing. */
export const storedSteps = (steps: readonly string[]): string[] | undefined => (steps.length >= 2 ? [...steps] : undefined);

export function moveStep(steps: readonly string[], index: number, by: -1 | 1): string[] {
  const other = index + by;
  if (other < 0 || other >= steps.length) return [...steps];
  const next = [...steps];
  [next[index], next[other]] = [next[other]!, next[index]!];
  return next;
}

export const missingSteps = (steps: readonly string[]): Step[] => STEPS.filter((s) => !steps.includes(s));

export const stepSummary = (steps: readonly string[]): string => steps.map(stepLabel).join(" \u2192 ");

// ---- agent location ----

export type AgentChoice = "inherit" | "auto" | "env" | "pageant" | "openssh-win" | "custom";

export const isWindowsSystem = (userAgent: string): boolean => userAgent.toLowerCase().includes("windows");

/** The server editor's choice for a stored agent source; an absent source follows the global setting. */
export function agentChoiceOf(source: unknown): AgentChoice {
  if (isObject(source)) return "custom";
  if (source === undefined || source === null) return "inherit";
  if (source === "auto" || source === "env" || source === "pageant" || source === "openssh-win") return source;
  return "auto";
}

export function agentChoiceLabel(choice: string): string {
  switch (choice) {
    case "auto": return translate("keys.authModel.sourceAuto");
    case "env": return translate("keys.authModel.sourceEnv");
    case "pageant": return "Pageant";
    case "openssh-win": return "Windows OpenSSH";
    case "custom": return translate("keys.authModel.sourceCustom");
    default: return choice;
  }
}

export interface AgentChoiceOptions {
  readonly windows: boolean;
  readonly customAllowed: boolean;
  /** The application default (`auth.agentSource`), named in the label of "inherit". */
  readonly globalSource?: unknown;
}

/** The label of a stored source; an absent one is "auto", a name without a label shows as itself. */
export function agentSourceLabel(source: unknown): string {
  if (isObject(source)) return agentChoiceLabel("custom");
  return agentChoiceLabel(typeof source === "string" && source !== "" ? source : "auto");
}

/** The agent locations the server editor offers, in order, with their labels. */
export function agentChoices(options: AgentChoiceOptions): { value: AgentChoice; label: string }[] {
  const names: AgentChoice[] = ["auto", "env", ...(options.windows ? (["pageant", "openssh-win"] as const) : [])];
  if (options.customAllowed) names.push("custom");
  return [
    { value: "inherit", label: translate("server.auth.inheritLabel", { kind: agentSourceLabel(options.globalSource) }) },
    ...names.map((value) => ({ value, label: agentChoiceLabel(value) })),
  ];
}

/** The source the agent check asks for: the server's, else the application default, else "auto". */
export function checkedSource(source: unknown, globalSource: unknown): unknown {
  if (source !== undefined && source !== null) return source;
  if (globalSource !== undefined && globalSource !== null) return globalSource;
  return "auto";
}

// ---- policy ----

export interface AuthPolicy {
  readonly allowAgentForwarding?: unknown;
  readonly allowCustomAgentPath?: unknown;
}

export function authPolicy(policy: PolicySnapshot | null | undefined): AuthPolicy {
  return isObject(policy?.auth) ? (policy.auth as AuthPolicy) : {};
}

/** The text of the forwarding lock, or null when the policy does not forbid forwarding. */
export function forwardLock(policy: PolicySnapshot | null | undefined): string | null {
  if (authPolicy(policy).allowAgentForwarding !== false) return null;
  return typeof policy?.message === "string" && policy.message !== "" ? policy.message : translate("keys.authModel.forwardLockedByPolicy");
}

// ---- certificates ----

export interface CertMeta {
  readonly keyId?: string;
  readonly serial?: number | string;
  readonly principals?: readonly string[];
  readonly validAfter?: number;
  readonly validBefore?: number | null;
}

export const readCert = (value: unknown): CertMeta | null => (isObject(value) ? (value as CertMeta) : null);

export type CertState = "notYet" | "expired" | "soon" | "valid";

const SOON_SECONDS = 7 * 86_400;

export function certState(cert: CertMeta, now: number): CertState {
  const after = typeof cert.validAfter === "number" ? cert.validAfter : 0;
  const before = typeof cert.validBefore === "number" ? cert.validBefore : null;
  if (after > now) return "notYet";
  if (before !== null && before <= now) return "expired";
  if (before !== null && before - now <= SOON_SECONDS) return "soon";
  return "valid";
}

const STATE_KEYS: Readonly<Record<CertState, string>> = {
  notYet: "keys.authModel.certNotYet",
  expired: "keys.authModel.certExpired",
  soon: "keys.authModel.certSoon",
  valid: "keys.authModel.certValid",
};

export const certStateLabel = (state: CertState): string => translate(STATE_KEYS[state]);

const certTime = (seconds: number | null | undefined) =>
  typeof seconds === "number" ? fmtDateTime(seconds * 1000) : translate("keys.authModel.certNoExpiry");

export const certValidity = (cert: CertMeta): string => `${certTime(cert.validAfter ?? 0)} ~ ${certTime(cert.validBefore)}`;

export function certLine(cert: CertMeta): string {
  const principals = Array.isArray(cert.principals) && cert.principals.length > 0
    ? cert.principals.join(", ")
    : translate("keys.authModel.certAllPrincipals");
  return translate("keys.authModel.certLine", { keyId: cert.keyId ?? "", serial: String(cert.serial ?? ""), principals });
}

/** The certificate source to send: the path when one is typed, else the pasted text, else none. */
export function certSource(path: string, text: string): { path: string } | { text: string } | null {
  if (path.trim() !== "") return { path: path.trim() };
  if (text.trim() !== "") return { text: text.trim() };
  return null;
}

// ---- sign-in notices ----

const NOTICE_KEYS: Readonly<Record<string, string>> = {
  agentForwardRefused: "keys.authModel.noticeForwardRefused",
  agentForwardBlocked: "keys.authModel.noticeForwardBlocked",
  agentForwardUnavailable: "keys.authModel.noticeForwardUnavailable",
  secondFactorNeeded: "keys.authModel.noticeSecondFactor",
};

/** The toast text of an "auth:notice" payload; null for a code this window does not know. */
export function noticeText(notice: unknown): string | null {
  if (!isObject(notice) || typeof notice.code !== "string") return null;
  if (notice.code === "certExpiresSoon") {
    return typeof notice.detail === "string" && notice.detail !== ""
      ? translate("keys.authModel.noticeCertSoonDetail", { detail: notice.detail })
      : translate("keys.authModel.noticeCertSoon");
  }
  const key = NOTICE_KEYS[notice.code];
  return key ? translate(key) : null;
}
