/*
 * What the MCP approval views compute from a card document and the card's
 * view state: the tool labels, the closed reasons, when Approve may be
 * pressed and why not, and the approve button's label. Pure functions; the
 * view state lives in the card component and starts again for a new command.
 */
import { guardAction, guardOf, isRisky, riskLevel } from "../ai/agent/card";
import { translate as t } from "../i18n";
import { isObj, type Obj } from "./model";

const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const num = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

const TOOL_KEYS: Readonly<Record<string, string>> = {
  list_servers: "mcp.model.toolListServers", system_facts: "mcp.model.toolSystemFacts", list_dir: "mcp.model.toolListDir",
  read_file: "mcp.model.toolReadFile", search_text: "mcp.model.toolSearchText", run_command: "mcp.model.toolRunCommand",
  get_session_output: "mcp.model.toolSessionOutput", agentCommand: "mcp.model.toolAgentCommand", pair: "mcp.model.toolPair",
};

/** The tool's label in lists; a tool without one shows its name. */
export const toolLabel = (tool: unknown): string => {
  const name = str(tool);
  return TOOL_KEYS[name] ? t(TOOL_KEYS[name]) : name;
};

const CLOSE_KEYS: Readonly<Record<string, { readonly text: string; readonly hint?: string }>> = {
  approved: { text: "mcp.model.closeApproved" },
  denied: { text: "mcp.model.closeDenied" },
  deniedWithNote: { text: "mcp.model.closeDeniedNote" },
  expired: { text: "mcp.model.closeExpired", hint: "mcp.model.askAgain" },
  cancelledByClient: { text: "mcp.model.closeCancelled" },
  clientGone: { text: "mcp.model.closeClientGone" },
  revoked: { text: "mcp.model.closeRevoked", hint: "mcp.model.revokedNote" },
  scopeChanged: { text: "mcp.model.closeScope", hint: "mcp.model.scopeNarrowed" },
  stopAll: { text: "mcp.model.closeStopAll", hint: "mcp.model.stoppedNote" },
  policy: { text: "mcp.model.closePolicy" },
  repeatRefused: { text: "mcp.model.closeRepeat" },
};

/** The text of a close reason and its hint; an unknown reason shows as it came. */
export function closedText(reason: unknown): { readonly text: string; readonly hint: string | null; readonly success: boolean } {
  const word = str(reason);
  const keys = CLOSE_KEYS[word];
  if (!keys) return { text: word, hint: null, success: false };
  return { text: t(keys.text), hint: keys.hint ? t(keys.hint) : null, success: word === "approved" };
}

export type Busy = "none" | "approving" | "denying" | "rechecking" | "continuing";

/** The view state of one shown card; times are monotonic milliseconds. */
export interface CardView {
  readonly openedAt: number;
  readonly delayMs: number;
  readonly shownSince: number | null;
  readonly mode: "view" | "edit";
  readonly draft: string;
  readonly typed: string;
  readonly note: string;
  readonly noteOpen: boolean;
  readonly detailsOpen: boolean;
  readonly allowSensitive: boolean;
  readonly continued: boolean;
  readonly busy: Busy;
  readonly error: string | null;
}

export function newCardView(doc: Obj, now: number, visible: boolean): CardView {
  return {
    openedAt: now, delayMs: Math.max(0, num(doc.approveDelayMs)), shownSince: visible ? now : null, mode: "view", draft: str(doc.command),
    typed: "", note: "", noteOpen: false, detailsOpen: false, allowSensitive: false, continued: false, busy: "none", error: null,
  };
}

/** The card stays in front of the user only while shown without a break; a hidden window starts it again. */
export const withVisibility = (view: CardView, visible: boolean, now: number): CardView =>
  visible ? (view.shownSince !== null ? view : { ...view, shownSince: now }) : view.shownSince === null ? view : { ...view, shownSince: null };

/** When Approve may be pressed: both the approve delay and a second of being shown have run; null while not shown. */
export const readyAt = (view: CardView): number | null =>
  view.shownSince === null ? null : Math.max(view.openedAt + view.delayMs, view.shownSince + 1000);

/** The milliseconds still to wait (whole), or the whole delay while the card is not shown. */
export function delayLeft(view: CardView, now: number): number {
  const ready = readyAt(view);
  return ready === null ? view.delayMs : Math.max(0, Math.ceil(ready - now));
}

/** The name a type-name confirmation asks for: the guard's target, else the server's name. */
export function typeNameTarget(doc: Obj): string | null {
  if (guardAction(doc) !== "typeName") return null;
  const server = isObj(doc.server) ? doc.server : {};
  return str(guardOf(doc).typedTarget) || str(server.name);
}

const flagsOf = (doc: Obj): Obj => (isObj(doc.flags) ? doc.flags : {});
export const readTotalOver = (doc: Obj) => flagsOf(doc).readTotalOver === true;

export type ApproveBlock = "busy" | "expired" | "editing" | "notShown" | "delay" | "typeName" | "readTotalOver";

/** Why Approve is disabled, the first reason that applies; `wallNow` is the wall clock, `now` the monotonic one. */
export function approveBlock(doc: Obj, view: CardView, now: number, wallNow: number): ApproveBlock | null {
  if (view.busy !== "none") return "busy";
  if (wallNow >= num(doc.expiresAt, Number.POSITIVE_INFINITY)) return "expired";
  if (view.mode === "edit") return "editing";
  if (view.shownSince === null) return "notShown";
  if (delayLeft(view, now) > 0) return "delay";
  const target = typeNameTarget(doc);
  if (target !== null && (target.trim() === "" || view.typed.trim().toLowerCase() !== target.trim().toLowerCase())) return "typeName";
  if (readTotalOver(doc) && !view.continued) return "readTotalOver";
  return null;
}

const BLOCK_KEYS: Readonly<Record<ApproveBlock, string>> = {
  busy: "mcp.model.blockBusy", expired: "mcp.model.blockExpired", editing: "mcp.model.blockEditing", notShown: "mcp.model.blockNotShown",
  delay: "mcp.model.blockDelay", typeName: "mcp.model.blockTypeName", readTotalOver: "mcp.model.blockReadTotal",
};
export const blockText = (block: ApproveBlock): string => t(BLOCK_KEYS[block]);

/** The approve button's label, with the delay's seconds (to a tenth) while it runs. */
export function approveLabel(doc: Obj, view: CardView, now: number): string {
  const base = view.busy === "approving" ? t("mcp.approval.sending")
    : view.mode === "edit" ? t("mcp.model.approveEdited")
    : isRisky(doc, riskLevel(doc)) ? t("mcp.model.approveRisky")
    : t("mcp.model.approve");
  const left = view.shownSince === null ? 0 : delayLeft(view, now);
  return left > 0 && view.busy !== "approving" ? `${base} (${tenths(left)})` : base;
}

/** Seconds rounded up to a tenth, as "1.5". */
export const tenths = (ms: number): string => (Math.ceil(ms / 100) / 10).toFixed(1);

/** The fill of the approve button, 0 to 1, from the earlier of opening and showing to ready-at. */
export function approveFill(view: CardView, now: number): number {
  const ready = readyAt(view);
  if (ready === null) return 0;
  const from = Math.min(view.openedAt, view.shownSince ?? view.openedAt);
  return ready <= from ? 1 : Math.min(1, Math.max(0, (now - from) / (ready - from)));
}

/** "Can write" for a writing tool or an edited command, else "Read-only". */
export const kindText = (doc: Obj): string => (doc.kind === "write" || doc.edited === true ? t("mcp.approval.kindWrite") : t("mcp.approval.kindRead"));
