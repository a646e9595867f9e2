import { applyBackupRule, DEFAULT_BACKUP_PATTERN } from "../settingsPanes/model";
import { displayError } from "../ipc/request";
import { isFolder } from "./entries";
import { normaliseChoice, runMoves, shownRefusal, splitMovable, undoMoves, uniqueName, type Choice, type Planned, type Refusal } from "./moveModel";
import { baseName, joinPath } from "./paths";
import type { DragItem } from "./paneRegistry";
import type { SideOps } from "./sideOps";
import type { NoticeAction, Tone } from "./notices";

/** One clash question as the conflict dialog shows it. */
export interface ClashQuestion {
  readonly requestId: string;
  readonly path: string;
  readonly existing: { readonly size: number; readonly mtime: number };
  readonly source: { readonly size: number; readonly mtime: number };
  readonly suggestedName: string;
  readonly op: "move";
  readonly sourcePath: string;
  readonly noOverwrite: boolean;
  readonly index: number;
  readonly total: number;
  readonly backupName: string | null;
}

export type ClashAsk = (question: ClashQuestion) => Promise<{ readonly answer: string; readonly applyToRest: boolean }>;

type T = (key: string, args?: Record<string, unknown>) => string;

export interface MoveRequest {
  readonly ops: SideOps;
  readonly items: readonly DragItem[];
  readonly targetDir: string;
  readonly t: T;
  notify(tone: Tone, text: string, options?: { actions?: NoticeAction[]; ms?: number }): void;
  readonly askClash?: ClashAsk;
  readonly backupPattern?: string;
  reload(dirs: string[]): void;
}

const UNDO_MS = 10_000;

function suggested(name: string, taken: ReadonlySet<string>): string {
  const dot = name.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ""];
  for (let n = 2; ; n++) {
    const candidate = `${stem} (${n})${ext}`;
    if (!taken.has(candidate)) return candidate;
  }
}

const refusalKey: Record<Refusal, string> = {
  "same-dir": "sftp.sftpMove.refuseSameDir", self: "sftp.sftpMove.refuseSelf", inside: "sftp.sftpMove.refuseInside",
};

/** Moves entries into a folder of the same side, asking about clashes, with an undo offer. */
export async function moveEntries(req: MoveRequest): Promise<void> {
  const { ops, t, targetDir } = req;
  const { movable, refused } = splitMovable(req.items, targetDir);
  const refusal = shownRefusal(refused);
  if (movable.length === 0) {
    if (refusal) req.notify("warn", t(refusalKey[refusal]));
    return;
  }
  let listing;
  try {
    listing = await ops.list(targetDir);
  } catch (e) {
    req.notify("error", `${baseName(targetDir) || targetDir}: ${displayError(e)}`);
    return;
  }
  const existing = new Map(listing.entries.map((e) => [e.name, e]));
  const taken = new Set(existing.keys());
  const clashes = movable.filter((m) => existing.has(m.name));
  const plan: Planned[] = [];
  let rest: Choice | null = null;
  let index = 0;
  for (const item of movable) {
    const there = existing.get(item.name);
    if (!there) {
      plan.push({ item, choice: "move" });
      continue;
    }
    index++;
    const noOverwrite = item.isDir || isFolder(there);
    const rule = applyBackupRule(req.backupPattern ?? DEFAULT_BACKUP_PATTERN, item.name, new Date(), "");
    let choice: Choice;
    if (rest) choice = rest;
    else {
      if (!req.askClash) return;
      const a = await req.askClash({
        requestId: `move-${index}`, path: item.to, existing: { size: there.size, mtime: there.mtime },
        source: { size: item.size, mtime: item.mtime }, suggestedName: suggested(item.name, taken), op: "move",
        sourcePath: item.from, noOverwrite, index, total: clashes.length, backupName: rule.ok ? rule.name : null,
      });
      const c = normaliseChoice(a.answer, false);
      if (c === "cancel") return;
      choice = c;
      if (a.applyToRest) rest = choice;
    }
    if (choice === "overwrite" && noOverwrite) choice = "skip";
    if (choice === "backup") {
      if (!rule.ok) {
        plan.push({ item, choice: "skip" });
        continue;
      }
      plan.push({ item, choice, backupTo: joinPath(targetDir, uniqueName(rule.name, taken)) });
      continue;
    }
    plan.push({ item, choice });
  }
  const moveFlag = ops.side === "remote";
  const result = await runMoves(plan, { rename: (a, b) => ops.rename(a, b, moveFlag), remove: (p) => ops.remove([p]) });
  const sources = [...new Set(movable.map((m) => m.from.slice(0, m.from.length - m.name.length).replace(/[/\\]$/, "") || "/"))];
  req.reload([targetDir, ...sources]);

  const parts: string[] = [];
  if (result.moved === 1) parts.push(t("sftp.sftpMove.movedOne", { name: plan.find((p) => result.done.some((d) => d.from === p.item.from))?.item.name ?? "", dir: baseName(targetDir) || targetDir }));
  else if (result.moved > 1) parts.push(t("sftp.sftpMove.movedMany", { count: result.moved, dir: baseName(targetDir) || targetDir }));
  if (result.skipped > 0) parts.push(t("sftp.sftpMove.skippedCount", { count: result.skipped }));
  if (result.failed.length > 0) {
    const list = result.failed.slice(0, 2).map((f) => `${f.name}: ${f.reason}`).join(" / ");
    parts.push(result.failed.length > 2 ? t("sftp.sftpMove.failedMore", { list, count: result.failed.length - 2 }) : t("sftp.sftpMove.failedList", { list }));
  }
  if (refusal) parts.push(t(refusalKey[refusal]));
  if (result.overwritten > 0 && result.moved > 0) parts.push(t("sftp.filePane.overwrittenNote"));
  const tone: Tone = result.failed.length > 0 ? (result.moved === 0 ? "error" : "warn") : "info";
  const done = result.done;
  const actions: NoticeAction[] = done.length > 0 ? [{
    label: t("sftp.filePane.undo"),
    run: () => void (async () => {
      const froms = new Set(movable.map((m) => m.from));
      const u = await undoMoves(done, { rename: (a, b) => ops.rename(a, b, moveFlag) }, (step) => froms.has(step.from));
      req.reload([targetDir, ...sources]);
      if (u.failed.length > 0) req.notify("error", t("sftp.filePane.undoFailed", { list: u.failed.slice(0, 2).map((f) => `${f.name}: ${f.reason}`).join(" / ") }));
      else req.notify("info", t("sftp.filePane.undoDone", { count: u.restored }));
    })(),
  }] : [];
  if (parts.length > 0) req.notify(tone, parts.join(" · "), { actions, ms: actions.length > 0 ? UNDO_MS : undefined });
}
