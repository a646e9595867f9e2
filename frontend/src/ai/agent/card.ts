/*
 * What an approval card shows, derived from the card JSON alone: character
 * classes, badges and the risk level, guard-match marks, the window's own
 * grant check and the order in which approval is blocked.
 */
import { isObj, list, num, str, type Obj } from "./model";

export type CharClass = "ordinary" | "control" | "bidi" | "invisible" | "space" | "foreign";

const inRange = (c: number, lo: number, hi: number) => c >= lo && c <= hi;
const BIDI = new Set([0x061c, 0x200e, 0x200f]);
const INVISIBLE = new Set([0x00ad, 0x034f, 0x115f, 0x1160, 0x17b4, 0x17b5, 0x3164, 0xffa0, 0xfeff]);
const SPACES = new Set([0x00a0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000]);

export function charClass(c: number): CharClass {
  if (c === 9 || c === 10) return "ordinary";
  if (c < 32 || c === 127 || inRange(c, 128, 159)) return "control";
  if (c < 127) return "ordinary";
  if (BIDI.has(c) || inRange(c, 0x202a, 0x202e) || inRange(c, 0x2066, 0x2069)) return "bidi";
  if (INVISIBLE.has(c) || inRange(c, 0xfff9, 0xfffb) || inRange(c, 0x180b, 0x180e) || inRange(c, 0x200b, 0x200d)
    || inRange(c, 0x2060, 0x2064) || inRange(c, 0x206a, 0x206f) || inRange(c, 0xfe00, 0xfe0f)
    || inRange(c, 0xe0000, 0xe007f) || inRange(c, 0xe0100, 0xe01ef)) return "invisible";
  if (SPACES.has(c) || inRange(c, 0x2000, 0x200a)) return "space";
  if (inRange(c, 0xac00, 0xd7a3) || inRange(c, 0x1100, 0x11ff) || inRange(c, 0x3131, 0x318e)) return "ordinary";
  return "foreign";
}

export const isHidden = (k: CharClass) => k === "control" || k === "bidi" || k === "invisible" || k === "space";
export const codePoint = (c: number) => `U+${c.toString(16).toUpperCase().padStart(4, "0")}`;

const NAMED = new Set([
  0x0000, 0x0007, 0x0008, 0x000b, 0x000c, 0x000d, 0x00a0, 0x00ad, 0x200b, 0x200c, 0x200d, 0x200e, 0x200f,
  0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2060, 0x2066, 0x2067, 0x2068, 0x2069, 0x3000, 0xfeff,
]);
const CLASS_NAME: Readonly<Record<CharClass, string>> = {
  control: "agent.model.charControl", bidi: "agent.model.charBidi", space: "agent.model.charSpace",
  invisible: "agent.model.charFormat", foreign: "agent.model.charOther", ordinary: "agent.model.charOther",
};

/** The name of a hidden character: a message key, or a literal "ESC" / "DEL". */
export function hiddenName(c: number): { readonly key: string } | { readonly literal: string } {
  if (c === 0x1b) return { literal: "ESC" };
  if (c === 0x7f) return { literal: "DEL" };
  if (NAMED.has(c)) return { key: `agent.hiddenName.u${c.toString(16).padStart(4, "0")}` };
  return { key: CLASS_NAME[charClass(c)] };
}

export interface Scan {
  readonly hidden: number;
  readonly foreign: number;
  readonly bidi: boolean;
  /** The first four distinct hidden characters as "U+XXXX". */
  readonly listed: readonly string[];
}

export function scanCommand(command: string): Scan {
  let hidden = 0, foreign = 0, bidi = false;
  const listed: string[] = [];
  for (const ch of command) {
    const c = ch.codePointAt(0)!;
    const k = charClass(c);
    if (k === "foreign") foreign++;
    if (!isHidden(k)) continue;
    hidden++;
    if (k === "bidi") bidi = true;
    const cp = codePoint(c);
    if (listed.length < 4 && !listed.includes(cp)) listed.push(cp);
  }
  return { hidden, foreign, bidi, listed };
}

const GROUP_LABEL: Readonly<Record<string, string>> = {
  fs: "agent.group.fs", exec: "agent.group.exec", net: "agent.group.net", sys: "agent.group.sys", priv: "agent.group.priv",
  disk: "agent.group.disk", data: "agent.group.data", svc: "agent.group.svc", admin: "agent.group.admin", user: "agent.group.user",
};

export interface Badge {
  /** A message key, or for an unknown group the group word (`literal`). */
  readonly key: string;
  readonly literal?: boolean;
  readonly level: "high" | "middle";
  readonly tip?: string;
}

export type RiskLevel = "none" | "caution" | "high";

const flagsOf = (card: Obj): Obj => (isObj(card.flags) ? card.flags : {});
const riskOf = (card: Obj): Obj => (isObj(card.risk) ? card.risk : {});
export const guardOf = (card: Obj): Obj => (isObj(card.guard) ? card.guard : {});
export const hitsOf = (card: Obj): Obj[] => list(riskOf(card).hits).filter(isObj);
export const isEdited = (card: Obj) => card.edited === true;

/** The guard verdict's own hits: they carry the matched text, the action, the message and the line. */
export function verdictHits(card: Obj): Obj[] {
  const v = guardOf(card).verdict;
  return isObj(v) ? list(v.hits).filter(isObj) : [];
}

const ACTION_RANK: Readonly<Record<string, number>> = { block: 4, typeName: 3, confirm: 2, warn: 1, allow: 0 };

/** The guard's rules for the list under the command: most severe action first, then by line. */
export function ruleList(card: Obj): Obj[] {
  return [...verdictHits(card)].sort((a, b) => (ACTION_RANK[str(b.action)] ?? 0) - (ACTION_RANK[str(a.action)] ?? 0) || num(a.line) - num(b.line));
}

/** The guard's action word: the verdict object's "action", or the verdict itself when it is a word. */
export function guardAction(card: Obj): string {
  const v = guardOf(card).verdict;
  if (typeof v === "string") return v;
  return isObj(v) ? str(v.action, "allow") : "allow";
}

export function badgesOf(card: Obj): Badge[] {
  const badges: Badge[] = [];
  const groups = new Map<string, Obj[]>();
  for (const h of hitsOf(card)) {
    const g = str(h.group);
    groups.set(g, [...(groups.get(g) ?? []), h]);
  }
  for (const [group, hits] of groups) {
    const label = GROUP_LABEL[group];
    badges.push({
      key: label ?? group, ...(label ? {} : { literal: true }),
      level: hits.every((h) => h.severity === "caution") ? "middle" : "high",
      tip: hits.map((h) => `${str(h.name)} (${str(h.ruleId)})`).join(", "),
    });
  }
  const risk = riskOf(card);
  const flags = flagsOf(card);
  if (risk.unparseable === true) badges.push({ key: "agent.model.riskUnparseable", level: "high" });
  const scan = scanCommand(str(card.command));
  const hidden = Math.max(num(flags.hiddenChars), scan.hidden);
  if (hidden > 0) badges.push({ key: scan.bidi || flags.bidi === true ? "agent.model.riskHiddenBidi" : "agent.model.riskHidden", level: "high" });
  if (Math.max(num(flags.nonAscii), scan.foreign) > 0) badges.push({ key: "agent.model.riskWide", level: "high" });
  if (flags.sensitiveRead === true) badges.push({ key: "agent.model.riskSensitive", level: "high" });
  if (flags.multiCommand === true && !(card.kind === "read" && !isEdited(card))) badges.push({ key: "agent.model.riskMulti", level: "middle" });
  return badges;
}

export function riskLevel(card: Obj, badges: readonly Badge[] = badgesOf(card)): RiskLevel {
  const level = str(riskOf(card).level);
  if (badges.some((b) => b.level === "high") || level === "high") return "high";
  if (badges.length > 0 || level === "caution") return "caution";
  return "none";
}

export function isRisky(card: Obj, level: RiskLevel = riskLevel(card)): boolean {
  const action = guardAction(card);
  return level === "high" || action === "confirm" || action === "typeName" || action === "block";
}

/** The window's own reason against a session grant, first that applies; null when none. */
export function grantDeniedKey(card: Obj, allowSessionApproval: { policy: boolean; setting: boolean }): string | null {
  const server = isObj(card.server) ? card.server : {};
  const flags = flagsOf(card);
  if (!allowSessionApproval.policy) return "agent.grantDenied.policy";
  if (!allowSessionApproval.setting) return "agent.grantDenied.setting";
  if (card.kind !== "read") return "agent.grantDenied.write";
  if (isEdited(card)) return "agent.grantDenied.edited";
  if (flags.repaired === true) return "agent.grantDenied.repaired";
  if (server.grade === "prod") return "agent.grantDenied.prod";
  if (server.grade === "unset") return "agent.grantDenied.unset";
  if (guardAction(card) !== "allow") return "agent.grantDenied.guard";
  if (hitsOf(card).length > 0 || riskOf(card).unparseable === true) return "agent.grantDenied.risk";
  if (flags.sensitiveRead === true) return "agent.grantDenied.sensitive";
  return null;
}

export type ApproveBlock = "busy" | "expired" | "editing" | "delay" | "typeName" | "noCard" | null;

export interface BlockInput {
  readonly busy: boolean;
  readonly now: number;
  readonly editing: boolean;
  readonly delayLeftMs: number;
  readonly typedOk: boolean;
}

/** Why approve cannot be pressed, in the fixed order; a card without its id or digest never approves. */
export function approveBlock(card: Obj, s: BlockInput): ApproveBlock {
  if (str(card.toolCallId) === "" || str(card.commandSha256) === "") return "noCard";
  if (s.busy) return "busy";
  const expiresAt = num(card.expiresAt);
  if (expiresAt > 0 && s.now >= expiresAt) return "expired";
  if (s.editing) return "editing";
  if (s.delayLeftMs > 0) return "delay";
  if (!s.typedOk) return "typeName";
  return null;
}

/** The name the user must type, or null when the guard asks for none. */
export function typedTarget(card: Obj): string | null {
  if (guardAction(card) !== "typeName") return null;
  const g = guardOf(card);
  const server = isObj(card.server) ? card.server : {};
  const target = str(g.typedTarget) || str(g.serverName) || str(server.name);
  return target;
}

export const typedMatches = (typed: string, target: string): boolean =>
  typed.trim() !== "" && typed.trim().toLowerCase() === target.trim().toLowerCase();

export interface Mark { readonly start: number; readonly end: number; readonly level: "high" | "middle" }

/** Spans of the command covered by a guard hit's matched text, at most 6 per hit; earlier start wins, high first. */
export function guardMarks(command: string, card: Obj): Mark[] {
  const found: Mark[] = [];
  for (const h of verdictHits(card)) {
    const text = str(h.matched);
    if ([...text].length < 2 || /[\r\n]/.test(text)) continue;
    const level = h.severity === "caution" ? "middle" : "high";
    let from = 0;
    for (let n = 0; n < 6; n++) {
      const at = command.indexOf(text, from);
      if (at < 0) break;
      found.push({ start: at, end: at + text.length, level });
      from = at + text.length;
    }
  }
  found.sort((a, b) => a.start - b.start || (a.level === b.level ? 0 : a.level === "high" ? -1 : 1));
  const out: Mark[] = [];
  for (const m of found) {
    const last = out[out.length - 1];
    if (last && m.start < last.end) continue;
    out.push(m);
  }
  return out;
}
