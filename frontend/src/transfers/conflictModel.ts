/*
 * Name conflicts as the conflict dialog shows them: the back end's transfer
 * questions and the file panel's own move questions share one shape.
 */
import type { Direction, Translate } from "./types";

export interface FileFacts {
  readonly size: number;
  readonly mtime: number;
}

export interface ConflictQuestion {
  readonly requestId?: string;
  readonly path: string;
  readonly existing: FileFacts;
  readonly source: FileFacts;
  readonly suggestedName: string;
  readonly direction?: Direction | string;
  readonly localPath?: string;
  readonly remotePath?: string;
  readonly sourcePath?: string;
  readonly serverName?: string;
  readonly sftpId?: string;
  readonly index?: number;
  readonly total?: number;
  readonly backupName?: string | null;
  readonly op?: "move";
  readonly noOverwrite?: boolean;
}

export type Choice = "overwrite" | "backup" | "newer" | "different" | "skip" | "rename";

export interface ConflictAnswer {
  readonly choice: Choice | "cancel";
  readonly applyToRest: boolean;
  readonly newName?: string;
}

export const CANCEL_ANSWER: ConflictAnswer = { choice: "cancel", applyToRest: false };

/** The default transfer policies other views offer, in order, with their label keys. */
export const CONFLICT_POLICIES: readonly (readonly [string, string])[] = [
  ["ask", "transfer.conflictModel.policyAsk"],
  ["overwrite", "transfer.conflictModel.overwrite"],
  ["backup", "transfer.conflictModel.policyBackup"],
  ["newer", "transfer.conflictModel.policyNewer"],
  ["different", "transfer.conflictModel.different"],
  ["skip", "transfer.conflictModel.skip"],
  ["rename", "transfer.conflictModel.rename"],
];

export function policyLabel(value: string, t: Translate): string {
  const key = CONFLICT_POLICIES.find(([v]) => v === value)?.[1];
  return key ? t(key) : value;
}

const isMove = (q: ConflictQuestion) => q.op === "move";
export const isSeveral = (q: ConflictQuestion) => q.total !== undefined && q.total > 1;

export function progressText(q: ConflictQuestion): string {
  return isSeveral(q) ? `${q.index ?? 1} / ${q.total}` : "";
}

export function restCount(q: ConflictQuestion): number {
  return isSeveral(q) ? Math.max(0, q.total! - (q.index ?? 1)) : 0;
}

export function choicesOf(q: ConflictQuestion): Choice[] {
  if (isMove(q)) return ["overwrite", "backup", "skip"];
  if (isSeveral(q)) return ["overwrite", "backup", "newer", "different", "skip", "rename"];
  return ["overwrite", "backup", "skip", "rename"];
}

const byDirection = (q: ConflictQuestion, download: string, relay: string, other: string) =>
  q.direction === "download" ? download : q.direction === "relay" ? relay : other;

export function choiceLabelKey(choice: Choice, q: ConflictQuestion): string {
  switch (choice) {
    case "backup":
      return isMove(q)
        ? "transfer.conflictModel.backupMove"
        : byDirection(q, "transfer.conflictModel.backupDownload", "transfer.conflictModel.backupCopy", "transfer.conflictModel.backupUpload");
    case "newer":
      return byDirection(q, "transfer.conflictModel.newerDownload", "transfer.conflictModel.newerCopy", "transfer.conflictModel.newerUpload");
    default:
      return `transfer.conflictModel.${choice}`;
  }
}

export interface PathRow {
  readonly labelKey: string;
  readonly value: string;
}

export function pathRows(q: ConflictQuestion): PathRow[] {
  const row = (labelKey: string, value: string | undefined): PathRow => ({ labelKey, value: value ?? "" });
  if (isMove(q)) return [row("transfer.conflictModel.pathMoveSource", q.sourcePath), row("transfer.conflictModel.pathSameName", q.path)];
  switch (q.direction) {
    case "upload":
      return [row("transfer.conflictModel.pathLocalSource", q.localPath), row("transfer.conflictModel.pathServerTarget", q.remotePath ?? q.path)];
    case "download":
      return [row("transfer.conflictModel.pathServerSource", q.remotePath), row("transfer.conflictModel.pathLocalTarget", q.localPath ?? q.path)];
    case "relay":
      return [row("transfer.conflictModel.pathServerSource", q.sourcePath), row("transfer.conflictModel.pathServerTarget", q.remotePath ?? q.path)];
    default:
      return [row("transfer.conflictModel.pathTarget", q.path)];
  }
}

export type Side = "existing" | "source";

/** Which side is newer (whole seconds) and which is bigger; null where they are equal. */
export function compareFiles(q: ConflictQuestion): { newer: Side | null; bigger: Side | null } {
  const a = Math.floor(q.existing.mtime / 1000);
  const b = Math.floor(q.source.mtime / 1000);
  const newer = a === b ? null : a > b ? "existing" : "source";
  const bigger = q.existing.size === q.source.size ? null : q.existing.size > q.source.size ? "existing" : "source";
  return { newer, bigger };
}

const lastComponent = (path: string) => {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? "";
};

/** The message key of the first rule a new name breaks, or null. */
export function newNameProblem(name: string, q: ConflictQuestion): string | null {
  if (name.trim() === "") return "transfer.conflictModel.nameEmpty";
  if (name === "." || name === "..") return "transfer.conflictModel.nameReserved";
  if (name.includes("/") || name.includes("\0")) return "transfer.conflictModel.nameSlash";
  if (q.path.includes("\\") && /[\\:*?"<>|]/.test(name)) return "transfer.conflictModel.nameBadChars";
  if (new TextEncoder().encode(name).length > 255) return "transfer.conflictModel.nameTooLong";
  if (name === lastComponent(q.path)) return "transfer.conflictModel.nameSame";
  return null;
}

export function confirmAllowed(choice: Choice, newName: string, q: ConflictQuestion): boolean {
  if (choice === "rename") return newNameProblem(newName, q) === null;
  if (choice === "backup") return q.backupName !== null && q.backupName !== undefined;
  if (choice === "overwrite") return q.noOverwrite !== true;
  return true;
}

export function answerOf(choice: Choice, applyToRest: boolean, newName: string, q: ConflictQuestion): ConflictAnswer {
  const rest = restCount(q) > 0 && applyToRest;
  return choice === "rename" ? { choice, applyToRest: rest, newName } : { choice, applyToRest: rest };
}

/** How much of the suggested name the field selects when renaming begins: up to its last dot. */
export function stemLength(name: string): number {
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? name.length : dot;
}

export function titleOf(q: ConflictQuestion, t: Translate): string {
  const base = isSeveral(q)
    ? t(isMove(q) ? "transfer.conflictDialog.titleManyItems" : "transfer.conflictDialog.titleManyFiles", { count: q.total })
    : t(isMove(q) ? "transfer.conflictDialog.titleItem" : "transfer.conflictDialog.titleFile");
  return q.serverName ? `${base} · ${q.serverName}` : base;
}

export function cardTitles(q: ConflictQuestion, t: Translate): { existing: string; source: string } {
  if (isMove(q)) {
    return {
      existing: t("transfer.conflictDialog.existingItem"),
      source: t("transfer.conflictDialog.newItem", { noun: t("transfer.conflictDialog.nounMove") }),
    };
  }
  const noun = t(byDirection(q, "transfer.conflictDialog.nounDownload", "transfer.conflictDialog.nounCopy", "transfer.conflictDialog.nounUpload"));
  return { existing: t("transfer.conflictDialog.existingFile"), source: t("transfer.conflictDialog.newFile", { noun }) };
}

export interface ReadSpec {
  readonly kind: "local" | "remote";
  readonly path: string;
  readonly sftpId?: string;
}

export interface CompareSide {
  readonly label: string;
  readonly spec: ReadSpec;
}

/** The two sides of the content comparison, existing file on the left; null when it is not possible. */
export function compareSides(q: ConflictQuestion, t: Translate): { left: CompareSide; right: CompareSide } | null {
  if (isMove(q) || !q.sftpId || (q.direction !== "upload" && q.direction !== "download") || !q.localPath || !q.remotePath) return null;
  const server: CompareSide = {
    label: t("transfer.conflictDialog.serverPath", { path: q.remotePath }),
    spec: { kind: "remote", sftpId: q.sftpId, path: q.remotePath },
  };
  const local: CompareSide = { label: t("transfer.conflictDialog.localPath", { path: q.localPath }), spec: { kind: "local", path: q.localPath } };
  return q.direction === "upload" ? { left: server, right: local } : { left: local, right: server };
}

/** A "transfers:conflict" payload as a question, or null when it lacks what the dialog needs. */
export function readQuestion(payload: unknown): ConflictQuestion | null {
  const q = (Array.isArray(payload) ? payload[0] : payload) as Partial<ConflictQuestion> | null | undefined;
  if (typeof q !== "object" || q === null || typeof q.requestId !== "string" || typeof q.path !== "string") return null;
  const facts = (f: unknown): FileFacts => {
    const o = (typeof f === "object" && f !== null ? f : {}) as Partial<FileFacts>;
    return { size: Number(o.size) || 0, mtime: Number(o.mtime) || 0 };
  };
  return { ...q, path: q.path, existing: facts(q.existing), source: facts(q.source), suggestedName: String(q.suggestedName ?? "") } as ConflictQuestion;
}
