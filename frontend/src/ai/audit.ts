import { translate } from "../i18n";
import { fieldValue } from "../logs/fieldLabels";
import { hasTranscript } from "../logs/results";
import { redactionList, REDACTION_KINDS } from "./model";

/** One-line summaries of the assistant's audit events; null for events of other areas. */

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);

const PURPOSES: Readonly<Record<string, string>> = {
  chat: "purposeChat", generate: "purposeGenerate", explain: "purposeExplain", errorExplain: "purposeErrorExplain",
  summarize: "purposeSummarize", batchSummary: "purposeBatchSummary", agent: "purposeAgent",
};
const STATUSES: Readonly<Record<string, string>> = {
  ok: "ai.audit.statusOk", cancelled: "ai.model.statusStopped", error: "ai.model.statusError",
  timeout: "ai.model.statusTimeout", policy: "ai.model.statusPolicy",
};
const RULES: Readonly<Record<string, string>> = {
  disabled: "ruleDisabled", provider: "ruleProvider", endpoint: "ruleEndpoint", model: "ruleModel", server: "ruleServer",
  environment: "ruleEnvironment", context: "ruleContext", insecureHttp: "ruleInsecureHttp",
};
const KEY_KINDS: Readonly<Record<string, string>> = {
  apiKey: "ai.profileModel.apiKey", awsAccessKey: "ai.profileModel.awsAccessKey", awsSecretKey: "ai.profileModel.awsSecretKey",
  awsSessionToken: "ai.profileModel.awsSession", proxyPassword: "ai.profileDialog.proxyPassword",
};
const VERDICTS: Readonly<Record<string, string>> = {
  warn: "verdictWarn", confirm: "verdictConfirm", typeName: "verdictTypeName", block: "verdictBlock",
};

function targetText(d: Record<string, unknown>): string | null {
  const parts = [text(d.endpointHost), text(d.model)].filter((p): p is string => p !== null);
  return parts.length > 0 ? parts.join(" / ") : null;
}

function redactionPiece(v: unknown): string | null {
  if (!isRecord(v)) return null;
  const counts = Object.fromEntries(REDACTION_KINDS.map((k) => [k, num(v[k]) ?? 0]));
  const total = Object.values(counts).reduce((a, b) => a + b, 0);
  if (total === 0) return translate("ai.audit.noRedaction");
  return translate("ai.audit.redacted", { total, parts: redactionList(counts) });
}

function guardPieces(g: unknown): string[] {
  if (g === "warn") return [translate("ai.audit.prodWarn")];
  if (g === "block") return [translate("ai.audit.blocked")];
  if (!isRecord(g)) return [];
  const out: string[] = [];
  const verdict = typeof g.action === "string" ? VERDICTS[g.action] : undefined;
  if (verdict) out.push(translate("ai.audit.guardVerdict", { action: translate(`ai.audit.${verdict}`) }));
  const ids = (Array.isArray(g.ruleIds) ? g.ruleIds : []).filter((r): r is string => typeof r === "string").slice(0, 3);
  if (ids.length > 0) out.push(translate("ai.audit.rules", { ids: ids.join(", ") }));
  return out;
}

export function auditSummary(event: unknown, detail: unknown): string | null {
  if (typeof event !== "string") return null;
  const d = isRecord(detail) ? detail : {};
  const kept = hasTranscript(d.transcript) ? translate("ai.audit.hasTranscript") : null;
  const target = targetText(d);
  let pieces: (string | null)[];
  switch (event) {
    case "ai.request": {
      const purpose = typeof d.purpose === "string" && PURPOSES[d.purpose] ? PURPOSES[d.purpose] : "purposeChat";
      const chars = num(d.chars);
      const unhidden = num(d.unhidden);
      pieces = [
        translate("ai.audit.sentWhat", { purpose: translate(`ai.audit.${purpose}`) }),
        target !== null ? translate("ai.audit.sentTo", { to: target }) : null,
        chars !== null ? translate("ai.audit.chars", { count: chars }) : null,
        redactionPiece(d.redacted),
        unhidden !== null && unhidden !== 0 ? translate("ai.audit.unhidden", { count: unhidden }) : null,
        d.vaultChecked === false ? translate("ai.audit.vaultNotChecked") : null,
        kept,
      ];
      break;
    }
    case "ai.response": {
      // The chat writes a status word; the agent's steps write only whether the answer came whole.
      const word = typeof d.status === "string" ? d.status : typeof d.ok === "boolean" ? (d.ok ? "ok" : "error") : null;
      const status = word === null ? null : STATUSES[word] ? translate(STATUSES[word]) : word;
      const ms = num(d.durationMs);
      const blocks = num(d.blocks);
      const usage = isRecord(d.usage) ? { in: num(d.usage.in) ?? 0, out: num(d.usage.out) ?? 0 }
        : num(d.usageIn) !== null || num(d.usageOut) !== null ? { in: num(d.usageIn) ?? 0, out: num(d.usageOut) ?? 0 } : null;
      const chars = num(d.chars);
      pieces = [
        status !== null ? translate("ai.audit.answer", { status }) : translate("ai.audit.answerPlain"),
        ms !== null ? translate("ai.audit.duration", { ms }) : null,
        usage ? translate("ai.model.usage", { input: usage.in, output: usage.out }) : null,
        chars !== null && chars > 0 ? translate("ai.audit.chars", { count: chars }) : null,
        blocks !== null && blocks !== 0 ? translate("ai.audit.blocks", { count: blocks }) : null,
        text(d.error) !== null ? translate("ai.audit.error", { message: fieldValue("error", d.error) ?? "" }) : null,
        kept,
      ];
      break;
    }
    case "ai.inserted": {
      const lines = num(d.lines);
      pieces = [
        translate("ai.audit.inserted"),
        lines !== null ? translate("ai.audit.lines", { lines }) : null,
        d.paste === "plain" ? translate("ai.audit.plainPaste") : null,
        ...guardPieces(d.guard),
      ];
      break;
    }
    case "ai.copied": pieces = [translate("ai.audit.copied")]; break;
    case "ai.blocked": {
      const rule = typeof d.rule === "string" ? (RULES[d.rule] ? translate(`ai.audit.${RULES[d.rule]}`) : d.rule) : null;
      pieces = [translate("ai.audit.denied"), rule, target];
      break;
    }
    case "ai.profile.save": pieces = [translate("ai.audit.profileSaved"), target]; break;
    case "ai.profile.remove": pieces = [translate("ai.audit.profileDeleted"), target]; break;
    case "ai.key.set":
    case "ai.key.clear": {
      const kind = text(d.kind);
      pieces = [
        translate(event === "ai.key.set" ? "ai.audit.keySaved" : "ai.audit.keyDeleted"),
        kind !== null ? translate("ai.audit.kind", { kind: KEY_KINDS[kind] ? translate(KEY_KINDS[kind]) : kind }) : null,
        event === "ai.key.set" ? translate("ai.audit.valueNotRecorded") : null,
      ];
      break;
    }
    case "ai.attach": {
      const bytes = num(d.bytes);
      pieces = [translate("ai.audit.attached"), bytes !== null ? translate("ai.audit.bytes", { bytes }) : null];
      break;
    }
    default:
      return null;
  }
  return pieces.filter((p): p is string => p !== null && p !== "").join(" · ");
}

