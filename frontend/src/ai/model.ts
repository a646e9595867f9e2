import { translate } from "../i18n";

/*
 * Pure rules of the AI views: error actions, preview summaries, the
 * preparation of an insert and the risk texts of guard verdicts.
 */

export interface AiError {
  readonly code: string;
  readonly message: string;
  readonly retryable?: boolean;
  readonly retryAfterSec?: number;
}

export type ErrorAction = "retry" | "recreate" | "unlock" | "masterSetup" | "openSettings";

const LOCKED = new Set(["disabled", "policy", "serverBlocked", "insecureHttp"]);
const RETRY_CODES = new Set(["timeout", "truncated", "failed", "server", "rateLimit"]);
const SETTINGS_CODES = new Set([
  "noProfile", "noKey", "invalid", "tls", "tlsName", "proxy", "proxyUnsupported", "redirect", "protocol", "auth",
  "modelNotFound", "connect", "connectTimeout", "disabled", "policy", "insecureHttp", "badRequest",
]);

export const isLockedError = (e: AiError) => LOCKED.has(e.code);

// Waiting helps only where the provider or the network was busy or slow;
// a malformed or cut answer is worth trying again at once.
const WAIT_HELPS = new Set(["rateLimit", "busy", "server", "timeout", "connectTimeout"]);

/** The label of a stream error's retry button. */
export const retryLabel = (error: AiError): string => (WAIT_HELPS.has(error.code) ? "ai.message.retryLater" : "ai.message.retryShort");

export function errorActions(e: AiError): ErrorAction[] {
  if (e.code === "vaultLocked") return ["unlock"];
  if (e.code === "masterRequired") return ["masterSetup"];
  if (e.code === "previewExpired" || e.code === "previewMismatch") return ["recreate"];
  const out: ErrorAction[] = [];
  if (e.retryable === true || RETRY_CODES.has(e.code)) out.push("retry");
  if (SETTINGS_CODES.has(e.code)) out.push("openSettings");
  return out;
}

export function errorText(e: AiError): string {
  if (e.code === "rateLimit" && typeof e.retryAfterSec === "number" && e.retryAfterSec > 0) {
    return `${e.message} ${translate("ai.model.retryAfter", { seconds: e.retryAfterSec })}`;
  }
  return e.message;
}

/** An error of an answer or a reply, each field of the wrong type left out. */
export function readError(value: unknown, fallbackMessage = ""): AiError {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  return {
    code: typeof v.code === "string" ? v.code : "failed",
    message: typeof v.message === "string" && v.message !== "" ? v.message : fallbackMessage,
    ...(typeof v.retryable === "boolean" ? { retryable: v.retryable } : {}),
    ...(typeof v.retryAfterSec === "number" ? { retryAfterSec: v.retryAfterSec } : {}),
  };
}

export const REDACTION_KINDS = ["vault", "pem", "tok", "pw", "input", "random", "ip", "host", "mail"] as const;

export const kindLabel = (kind: string) => translate(`ai.kind.${kind}`);

export interface PreviewPart {
  readonly kind: string;
  readonly label?: string;
  readonly lines?: number;
}

export interface Span {
  readonly id: string;
  readonly messageIndex: number;
  readonly start: number;
  readonly end: number;
  readonly rule: string;
  readonly canUnhide: boolean;
}

export interface Preview {
  readonly previewId: string;
  readonly sha256: string;
  readonly profileId?: string;
  readonly endpointHost: string;
  readonly model: string;
  readonly messages: readonly { role: string; text: string }[];
  readonly spans: readonly Span[];
  readonly notices: readonly string[];
  readonly noticeCodes: readonly string[];
  readonly vaultChecked: boolean;
  readonly redacted: Readonly<Record<string, number>>;
  readonly parts: readonly PreviewPart[];
  readonly historyTurns: number;
  readonly chars: number;
  readonly confirmRequired: boolean;
}

function partLabel(p: PreviewPart): string {
  switch (p.kind) {
    case "question": return translate("ai.model.partQuestion");
    case "serverInfo": return translate("ai.model.partServerInfo");
    case "selection": return translate("ai.model.partSelection");
    case "terminalLines": return translate("ai.model.partLines", { lines: p.lines ?? 0 });
    case "batchResult": return translate("ai.model.partBatch");
    case "file": return p.label && p.label !== "" ? p.label : translate("ai.model.partAttachment");
    case "history": return translate("ai.model.partHistory", { lines: p.lines ?? 0 });
    case "aiNotes": return translate("ai.model.partNote");
    default: return p.label ?? p.kind;
  }
}

const redactedTotal = (p: Preview) => REDACTION_KINDS.reduce((n, k) => n + (p.redacted[k] ?? 0), 0);

/** The "{parts} · {redactions} · about {chars} characters" bits of a preview. */
export function summaryBits(p: Preview): string {
  const labels = p.parts.map(partLabel);
  if (p.historyTurns > 0 && !p.parts.some((x) => x.kind === "history")) {
    labels.push(translate("ai.model.partHistory", { lines: p.historyTurns }));
  }
  const parts = labels.length > 0 ? labels.join(" + ") : translate("ai.model.partQuestion");
  const total = redactedTotal(p);
  const red = total > 0 ? translate("ai.model.redactedCount", { count: total }) : translate("ai.model.noRedaction");
  return [parts, red, translate("ai.model.approxChars", { chars: p.chars })].join(" · ");
}

/** "Token 2, IP address 1": the redaction counts in kind order. */
export function redactionList(redacted: Readonly<Record<string, number>>): string {
  return REDACTION_KINDS.filter((k) => (redacted[k] ?? 0) > 0).map((k) => `${kindLabel(k)} ${redacted[k]}`).join(", ");
}

export interface PreparedInsert {
  readonly text: string;
  readonly lines: number;
  readonly removedControls: number;
}

// eslint-disable-next-line no-control-regex
const CONTROLS = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\u0080-\u009f]/g;

/** The text of a command block as it may go onto an input line; an error key when it may not. */
export function prepareInsert(raw: string, bracketed: boolean): PreparedInsert | { readonly errorKey: string } {
  const removedControls = raw.match(CONTROLS)?.length ?? 0;
  const text = raw.replace(CONTROLS, "").replace(/\r\n?/g, "\n").replace(/\t/g, " ").replace(/\n+$/, "");
  if (text.trim() === "") return { errorKey: "ai.insertModel.prepareEmpty" };
  const lines = text.split("\n").length;
  if (lines > 1 && !bracketed) return { errorKey: "ai.insertModel.prepareMultiline" };
  return { text, lines, removedControls };
}

export type Verdict = "allow" | "warn" | "confirm" | "typeName" | "block";
const SEVERITY: Readonly<Record<Verdict, number>> = { allow: 0, warn: 1, confirm: 2, typeName: 3, block: 4 };
export const asVerdict = (v: unknown): Verdict => (typeof v === "string" && v in SEVERITY ? (v as Verdict) : "allow");
export const moreSevere = (a: Verdict, b: Verdict): Verdict => (SEVERITY[b] > SEVERITY[a] ? b : a);

export interface GuardView {
  readonly verdict: Verdict;
  readonly names: readonly string[];
  readonly ruleIds: readonly string[];
  readonly prodBlock: boolean;
  readonly checkId?: string;
}

export function riskText(g: GuardView, production: boolean): string {
  const names = g.names.length > 2
    ? translate("ai.insertModel.namesMore", { names: g.names.slice(0, 2).join(", "), extra: g.names.length - 2 })
    : g.names.join(", ");
  const suffix = names !== "" ? translate("ai.insertModel.listSuffix", { names }) : "";
  switch (g.verdict) {
    case "block": return translate(g.prodBlock ? "ai.insertModel.blockProd" : "ai.insertModel.blockRule", { suffix });
    case "confirm":
    case "typeName": return translate("ai.insertModel.confirmNote", { suffix });
    case "warn": return translate("ai.insertModel.warnNote", { suffix });
    default: return production ? translate("ai.insertModel.prodNote") : "";
  }
}

/**
 * The words beside a level badge: the badge already names the level, so a
 * warning or a confirmation says only what matched and what to do.
 */
export function riskBesideBadge(g: GuardView, production: boolean): string {
  if (g.verdict !== "warn" && g.verdict !== "confirm" && g.verdict !== "typeName") return riskText(g, production);
  const names = g.names.length > 2
    ? translate("ai.insertModel.namesMore", { names: g.names.slice(0, 2).join(", "), extra: g.names.length - 2 })
    : g.names.join(", ");
  const what = translate(g.verdict === "warn" ? "ai.insertModel.readAndEnter" : "ai.insertModel.confirmOnEnter");
  return names !== "" ? `${translate("ai.insertModel.matchedRules", { names })} ${what}` : what;
}

const ENV_KEYS: Readonly<Record<string, string>> = {
  prod: "ai.env.prod", stage: "ai.env.stage", dev: "ai.env.dev", test: "ai.env.test",
};

/** "web1 (Production)": where an insert goes. */
export function targetWhere(serverName: string, environment: string): string {
  const env = ENV_KEYS[environment];
  return env ? `${serverName} (${translate(env)})` : serverName;
}
