import { translate } from "../i18n";
import { asVerdict, moreSevere, prepareInsert, riskText, targetWhere, type GuardView } from "./model";
import type { Block } from "./store";
import { terminalHandle, type Target } from "./target";

/*
 * The actions of a finished answer's command blocks: the guard's look at a
 * block, putting it on the terminal's input line (never pressing Enter) and
 * copying it, each reported to the back end for the audit log.
 */

export interface GuardChannels {
  test(input: unknown): Promise<unknown>;
  check(input: unknown): Promise<unknown>;
}

export interface ReportChannels {
  inserted(report: unknown): void;
  copied(requestId: string, block: number): void;
}

const ALLOW: GuardView = { verdict: "allow", names: [], ruleIds: [], prodBlock: false };
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

interface HitLike { action: string; name: string; ruleId: string; line: number }

function hitsOf(v: unknown, line = 0): HitLike[] {
  return (Array.isArray(v) ? v : []).filter(isRecord).map((h) => ({
    action: typeof h.action === "string" ? h.action : "allow",
    name: typeof h.name === "string" ? h.name : "",
    ruleId: typeof h.ruleId === "string" ? h.ruleId : "",
    line: typeof h.line === "number" ? h.line : line,
  }));
}

const SEVERITY = ["block", "typeName", "confirm", "warn", "allow"];

function viewOf(action: string, hits: HitLike[], prodBlock: boolean, checkId?: string): GuardView {
  const ordered = [...hits].sort((a, b) => SEVERITY.indexOf(a.action) - SEVERITY.indexOf(b.action) || a.line - b.line);
  return {
    verdict: asVerdict(action),
    names: ordered.map((h) => h.name).filter((n) => n !== ""),
    ruleIds: ordered.map((h) => h.ruleId).filter((n) => n !== ""),
    prodBlock,
    ...(checkId ? { checkId } : {}),
  };
}

/** The most severe verdict over a block's non-blank lines; a failed call counts as allow. */
export async function preCheck(guard: GuardChannels, text: string, serverId: string): Promise<GuardView> {
  const lines = text.split("\n").filter((l) => l.trim() !== "");
  try {
    const reply = await guard.test({ lines, serverId });
    const results = Array.isArray(reply) ? reply : isRecord(reply) && Array.isArray(reply.results) ? reply.results : [];
    let verdict = asVerdict("allow");
    let prodBlock = false;
    const hits: HitLike[] = [];
    results.filter(isRecord).forEach((r, i) => {
      const action = asVerdict(isRecord(r.verdict) ? r.verdict.action : r.action);
      verdict = moreSevere(verdict, action);
      const reason = isRecord(r.verdict) ? r.verdict.reason : r.reason;
      if (action === "block" && reason === "prodBlock") prodBlock = true;
      hits.push(...hitsOf(isRecord(r.verdict) ? r.verdict.hits : r.hits, i));
    });
    return viewOf(verdict, hits, prodBlock);
  } catch {
    return ALLOW;
  }
}

async function check(guard: GuardChannels, serverId: string, command: string): Promise<GuardView> {
  try {
    const reply = await guard.check({ serverId, command, context: { source: "aiInsert" } });
    if (!isRecord(reply) || !isRecord(reply.verdict)) return ALLOW;
    const v = reply.verdict;
    return viewOf(typeof v.action === "string" ? v.action : "allow", hitsOf(v.hits), v.reason === "prodBlock",
      typeof reply.checkId === "string" ? reply.checkId : undefined);
  } catch {
    return ALLOW;
  }
}

export type Outcome = { readonly tone: "success" | "warn" | "error"; readonly text: string };

/** Puts a command block on the target terminal's input line after the guard's check. */
export async function insertBlock(
  guard: GuardChannels, reports: ReportChannels, target: Target | null, requestId: string, block: Block,
): Promise<Outcome> {
  const handle = target ? terminalHandle(target.tabId) : undefined;
  if (!target || !handle || target.sessionId === null) return { tone: "warn", text: translate("ai.insert.needTab") };
  const bracketed = handle.isBracketedPaste();
  const prepared = prepareInsert(block.text, bracketed);
  if ("errorKey" in prepared) return { tone: "warn", text: translate(prepared.errorKey) };
  const production = target.environment === "prod";
  const verdict = await check(guard, target.serverId, prepared.text);
  const risk = riskText(verdict, production);
  if (verdict.verdict === "block") return { tone: "error", text: risk };
  handle.paste(prepared.text);
  if (verdict.checkId) handle.rememberInsert(prepared.text, verdict.checkId);
  handle.focus();
  const paste = bracketed ? "bracketed" : "plain";
  try {
    reports.inserted({
      requestId, block: block.index, sessionId: target.sessionId, text: prepared.text, paste,
      guard: { ...(verdict.checkId ? { checkId: verdict.checkId } : {}), action: verdict.verdict, ruleIds: verdict.ruleIds },
    });
  } catch {
    // The report never undoes the insert.
  }
  const where = target.serverName !== "" ? targetWhere(target.serverName, target.environment) : translate("ai.insert.terminalWord");
  const extras = [
    risk,
    prepared.removedControls > 0 ? translate("ai.insert.controls", { count: prepared.removedControls }) : "",
    block.hasRedactionMark ? translate("ai.insert.maskedSlot") : "",
  ].filter((s) => s !== "");
  const text = [translate("ai.insert.done", { where }), ...extras].join(" ");
  const warn = verdict.verdict !== "allow" || block.hasRedactionMark || production;
  return { tone: warn ? "warn" : "success", text };
}

export async function copyBlock(copy: (text: string) => Promise<boolean>, reports: ReportChannels, requestId: string, block: Block): Promise<Outcome> {
  const ok = await copy(block.text).catch(() => false);
  if (!ok) return { tone: "warn", text: translate("ai.insert.copyFailed") };
  try {
    reports.copied(requestId, block.index);
  } catch {
    // Reporting is best effort.
  }
  return { tone: "success", text: translate("ai.insert.copied") };
}

/** The question of an "Explain" on a command. */
export const explainQuestion = (command: string) => `${translate("ai.model.explainPrompt")}\n\`\`\`\n${command}\n\`\`\``;
