import { fmtBytes, fmtDuration, fmtNumber } from "../format";
import { sourceLabel } from "../backup/sourceNames";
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
    // What an import read; the other tools keep their own names (below).
    orbackup: "backup.source.orbackup", undo: "logs.auditValue.sourceUndo",
  },
  // Error codes the back end writes as a word; other error texts are shown as written.
  // The password managers' failure codes follow the shared ones.
  error: Object.fromEntries(["connect", "connectTimeout", "failed", "timeout", "auth", "tls", "cancelled", "policy", "rateLimit", "server", "protocol", "network", "notFound", "denied",
    "locked", "needLogin", "noCli", "unsafeCli", "policyBlocked", "twoFactorRequired", "badPassword", "conflict", "noBaseline", "noProfile"]
    .map((s) => [s, `logs.auditValue.error${cap(s)}`])),
  // Sign-in methods, then how an update was put in place.
  method: Object.fromEntries(["key", "agent", "password", "keyboard-interactive", "shared-channel", "externalPassword",
    "silent-nsis", "portable-swap", "appimage-swap", "macapp-swap", "installer", "manual", "nsis", "portable", "appimage", "macapp"]
    .map((s) => [s, `logs.auditValue.method${cap(camel(s))}`])),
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
    // The vault's and the key store's reasons, and the other areas' words for why.
    ...Object.fromEntries(["first-set", "change", "regenerate", "no-master", "locked-out", "recovery-format", "recovery-missing", "master-mismatch",
      "server-deleted", "legacy-algorithms", "legacy-path-ignored", "prohibited", "connect", "tabClosed", "appQuit", "export", "truncated",
      "socket", "disabled", "noEnd", "noProfile", "context"].map((s) => [s, `logs.auditValue.reason${cap(camel(s))}`])),
    "vr30-migration": "logs.auditValue.reasonVaultMigration", "v017-migration": "logs.auditValue.reasonVaultMigration",
    locked: "logs.auditValue.errorLocked", failed: "logs.auditValue.errorFailed", rejected: "logs.auditValue.resultRejected",
    hashMismatch: "logs.auditValue.reasonApprovalMismatch", ticket: "logs.auditValue.reasonApprovalExpired",
  },
  // AI providers and password managers.
  provider: {
    ...Object.fromEntries(["anthropic", "openai", "gemini", "azureOpenai", "bedrock"].map((s) => [s, `logs.auditValue.provider${cap(s)}`])),
    openaiCompatible: "ai.provider.openaiCompatible", bitwarden: "extpm.provider.bitwarden", "1password": "extpm.provider.onePassword",
  },
  kind: Object.fromEntries(["read", "write", "scope", "askAnswer", "denyNote", "interject", "password", "passphrase", "tls", "rdp-tls", "rename", "rotate", "shell"]
    .map((s) => [s, `logs.auditValue.kind${cap(camel(s))}`])),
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
  by: Object.fromEntries(["user", "admin", "policy", "timeout", "agent", "grant", "auto", "temp"].map((s) => [s, `logs.auditValue.by${cap(s)}`])),
  // Import and backup modes; how the log chains its lines; when sleep is held off.
  mode: {
    merge: "backup.mode.merge", preferImported: "backup.mode.preferImported", newOnly: "backup.mode.newOnly", replace: "backup.mode.replace",
    sha256: "logs.auditValue.modeHashChain", hmac: "logs.auditValue.modeKeyedChain", none: "logs.auditValue.modeNoChain",
    whileConnected: "logs.auditValue.modeWhileConnected", whileTransferring: "logs.auditValue.modeWhileTransferring", off: "logs.auditValue.modeOff",
  },
  direction: Object.fromEntries(["upload", "download", "relay", "out", "in"].map((s) => [s, `logs.auditValue.direction${cap(s)}`])),
  via: Object.fromEntries(["connect-prompt", "dialog", "external", "handoff", "import"].map((s) => [s, `logs.auditValue.via${cap(camel(s))}`])),
  // Sessions, runs and tunnels.
  state: Object.fromEntries(["closed", "exited", "running", "waiting", "starting", "listening", "forwarding", "reconnecting", "needsInput", "error", "stopped"]
    .map((s) => [s, `logs.auditValue.state${cap(s)}`])),
  format: { csv: "logs.auditValue.formatCsv", json: "logs.auditValue.formatJson", jsonl: "logs.auditValue.formatJsonLines" },
  protocol: Object.fromEntries(["ssh", "rdp", "vnc", "serial", "local"].map((s) => [s, `logs.auditValue.protocol${cap(s)}`])),
};


/** Every code the summary has words for, by field. */
export const KNOWN_CODES: Readonly<Record<string, readonly string[]>> = Object.fromEntries(Object.entries(VALUES).map(([f, v]) => [f, Object.keys(v)]));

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
  const known = Object.hasOwn(VALUES, field) && Object.hasOwn(VALUES[field]!, value) ? VALUES[field]![value] : undefined;
  if (known) return translate(known);
  return field === "source" ? sourceLabel(value, translate) : value;
}
