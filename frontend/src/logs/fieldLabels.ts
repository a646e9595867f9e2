import { fmtBytes, fmtDuration, fmtNumber } from "../format";
import { translate } from "../i18n";

/*
 * The words of the audit detail fields the viewer's summary shows, and of the
 * values those fields take from fixed sets. A field without words stays out of
 * the summary; the record itself is always in the detail pane.
 */

const FIELDS: readonly string[] = [
  "action", "actual", "by", "bytes", "cancelled", "chars", "code", "command", "count", "decision", "direction", "durationMs",
  "enabled", "error", "exe", "exitCode", "expected", "file", "files", "fingerprint", "format", "from", "grade", "host", "kind", "lines",
  "message", "method", "mode", "model", "name", "ok", "path", "port", "program", "protocol", "provider", "purpose",
  "reason", "refused", "result", "rule", "server", "serverName", "signal", "size", "skip", "source", "stage", "state", "status",
  "steps", "target", "timedOut", "to", "tool", "truncated", "type", "username", "version", "via", "waitedMs",
];
const LABELLED = new Set(FIELDS);

const cap = (word: string) => word.charAt(0).toUpperCase() + word.slice(1);
const camel = (word: string) => word.split("-").map((p, i) => (i === 0 ? p : cap(p))).join("");

// Values from fixed sets, by field: the key of each value's words.
const VALUES: Readonly<Record<string, Readonly<Record<string, string>>>> = {
  status: Object.fromEntries(["waiting", "connecting", "running", "ok", "failed", "timeout", "skipped"].map((s) => [s, `batch.model.status${cap(s)}`])
    .concat([["cancelled", "batch.model.statusCanceled"], ["canceled", "batch.model.statusCanceled"]])),
  skip: Object.fromEntries([
    "notFound", "notSsh", "noUser", "noPassword", "needsPassphrase", "needsSecondFactor", "hostKeyUnknown", "hostKeyChanged",
    "externalLocked", "policy", "rollingStopped", "jumpHostKeyUnknown", "jumpNeedsInput", "jumpFailed",
  ].map((s) => [s, `batch.model.skip${cap(s)}`])),
  decision: Object.fromEntries(["approved", "denied", "deniedWithNote", "expired", "edited", "sessionApproved", "rejected"].map((s) => [s, `agent.decision.${s}`])),
  purpose: Object.fromEntries(["shell", "sftp", "test", "batch", "tunnel", "forward", "cwd", "cwd-pair", "close-check", "disconnect-check", "agent", "monitor", "monitor-probe"]
    .map((s) => [s, `logs.auditValue.purpose${cap(camel(s))}`])),
  // Where a checked line or a request came from, and whose a rule is.
  source: {
    ...Object.fromEntries(["terminal", "paste", "batch", "aiInsert", "agent", "mcp", "external"].map((s) => [s, `logs.auditValue.source${cap(s)}`])),
    builtin: "guard.model.sourceBuiltin", user: "guard.model.sourceUser", admin: "guard.model.sourceAdmin",
  },
  // Error codes the back end writes as a word; other error texts are shown as written.
  // The password managers' failure codes follow the shared ones.
  error: Object.fromEntries(["connect", "connectTimeout", "failed", "timeout", "auth", "tls", "cancelled", "policy", "rateLimit", "server", "protocol", "network", "notFound", "denied",
    "locked", "needLogin", "noCli", "unsafeCli", "policyBlocked", "twoFactorRequired", "badPassword", "conflict", "noBaseline", "noProfile"]
    .map((s) => [s, `logs.auditValue.error${cap(s)}`])),
  method: Object.fromEntries(["key", "agent", "password", "keyboard-interactive", "shared-channel", "externalPassword"].map((s) => [s, `logs.auditValue.method${cap(camel(s))}`])),
  // Why a run, a grant, a connection or a request ended: the agent's end words first, then the others'.
  reason: {
    done: "agent.model.endDone", userStop: "agent.model.endUserStop", stopAll: "agent.model.endStopAll",
    stepLimit: "agent.model.endStepLimit", timeLimit: "agent.model.endTimeLimit", usageLimit: "agent.model.endUsageLimit",
    repeatedFailure: "agent.model.endRepeatedFailure", policy: "agent.model.endPolicy", connectionLost: "agent.model.connectionLost",
    providerError: "agent.model.providerError", approvalTimeout: "agent.model.endApprovalTimeout", appClosing: "agent.model.endAppClosing",
    ...Object.fromEntries(["revoked", "revokeAll", "runEnded", "used", "user", "tabEnded", "expired", "denied", "approved"]
      .map((s) => [s, `logs.auditValue.reason${cap(s)}`])),
    "closed by user": "logs.auditValue.reasonClosedByUser",
    // The guard's reasons, the vault's lock reasons, an external agent's refused calls and turned-away connections.
    ...Object.fromEntries([
      "rule", "prodBlock", "unparseable", "tooLong", "tooDeep", "uncertain", "idle", "manual", "osLock", "minimize",
      "approvalExpired", "approvalMismatch", "guardBlock", "rateLimited", "tooManyPending", "coolingDown", "repeatRefused",
      "limit", "sensitivePath", "interactive", "sudo", "serverDisabled",
      // Why a program connecting to the MCP socket was turned away.
      "peer", "inspect", "exehash", "badProof", "clock", "hello",
    ].map((s) => [s === "osLock" ? "os-lock" : s, `logs.auditValue.reason${cap(s)}`])),
    deniedWithNote: "agent.decision.deniedWithNote",
    clientGone: "mcp.model.closeClientGone",
  },
  // AI providers and password managers.
  provider: {
    ...Object.fromEntries(["anthropic", "openai", "gemini", "azureOpenai", "bedrock"].map((s) => [s, `logs.auditValue.provider${cap(s)}`])),
    openaiCompatible: "ai.provider.openaiCompatible", bitwarden: "extpm.provider.bitwarden", "1password": "extpm.provider.onePassword",
  },
  kind: Object.fromEntries(["read", "write", "scope", "askAnswer", "denyNote", "interject", "password", "passphrase"]
    .map((s) => [s, `logs.auditValue.kind${cap(s)}`])),
  // The guard's verdicts, and what the password managers and the vault did.
  action: {
    allow: "guard.model.actionAllow", warn: "guard.model.actionWarn", confirm: "guard.model.actionConfirm",
    typeName: "guard.model.actionTypeName", block: "guard.model.actionBlock",
    ...Object.fromEntries(["login", "add", "update", "remove", "cli", "muteWriteOffer", "show", "copy", "inserted", "copied"]
      .map((s) => [s, `logs.auditValue.action${cap(s)}`])),
  },
  grade: Object.fromEntries(["prod", "stage", "dev", "test", "local", "unset"].map((s) => [s, `guard.model.grade${cap(s)}`])),
  result: {
    ok: "logs.auditValue.resultOk", failed: "logs.auditValue.errorFailed", cancelled: "logs.auditValue.errorCancelled",
    ...Object.fromEntries(["unknown", "added", "present", "trusted", "rejected", "dns", "tcp", "hostkey", "auth"]
      .map((s) => [s, `logs.auditValue.result${cap(s)}`])),
  },
  by: Object.fromEntries(["user", "admin", "policy", "timeout", "agent"].map((s) => [s, `logs.auditValue.by${cap(s)}`])),
};

/** The field's words, or null when the summary leaves it out. */
export const fieldLabel = (field: string): string | null => (LABELLED.has(field) ? translate(`logs.auditField.${field}`) : null);

/** A value of `field` as the summary shows it; null for values it leaves to the detail pane. */
export function fieldValue(field: string, value: unknown): string | null {
  if (typeof value === "boolean") return translate(value ? "logs.auditValue.yes" : "logs.auditValue.no");
  if (typeof value === "number" && Number.isFinite(value)) {
    if (field.endsWith("Ms")) return fmtDuration(value);
    if (field === "bytes" || field === "size") return fmtBytes(value);
    return field === "exitCode" || field === "port" || field === "code" ? String(value) : fmtNumber(value);
  }
  if (typeof value !== "string" || value === "") return null;
  const known = VALUES[field]?.[value];
  return known ? translate(known) : value;
}
