import { baseName, comparablePath, joinPath } from "./paths";

/*
 * Moves inside one side: refusals, clash planning and the run that rolls a
 * failed item back, with the renames kept for an undo.
 */

export type Refusal = "same-dir" | "self" | "inside";

export interface MoveSource {
  readonly path: string;
  readonly isDir: boolean;
  readonly size: number;
  readonly mtime: number;
}

export interface MoveItem {
  readonly name: string;
  readonly from: string;
  readonly to: string;
  readonly isDir: boolean;
  readonly size: number;
  readonly mtime: number;
}

function parentOf(path: string): string {
  const p = comparablePath(path);
  const at = p.lastIndexOf("/");
  return at <= 0 ? "/" : p.slice(0, at);
}

export function refusalOf(source: MoveSource, targetDir: string): Refusal | null {
  const from = comparablePath(source.path);
  const target = comparablePath(targetDir);
  if (parentOf(source.path) === target) return "same-dir";
  if (source.isDir && from === target) return "self";
  if (source.isDir && target.startsWith(from === "/" ? "/" : `${from}/`)) return "inside";
  return null;
}

export function splitMovable(sources: readonly MoveSource[], targetDir: string): { movable: MoveItem[]; refused: Refusal[] } {
  const movable: MoveItem[] = [];
  const refused: Refusal[] = [];
  for (const s of sources) {
    const r = refusalOf(s, targetDir);
    if (r) {
      refused.push(r);
      continue;
    }
    const name = baseName(s.path);
    movable.push({ name, from: s.path, to: joinPath(targetDir, name), isDir: s.isDir, size: s.size, mtime: s.mtime });
  }
  return { movable, refused };
}

/** The refusal to show when nothing can move: the first that is not "same-dir". */
export function shownRefusal(refused: readonly Refusal[]): Refusal | null {
  return refused.find((r) => r !== "same-dir") ?? null;
}

/** A backup name not yet taken in the folder: name, name_2, name_3... (before the extension-less tail). */
export function uniqueName(name: string, taken: Set<string>): string {
  let candidate = name;
  for (let n = 2; taken.has(candidate); n++) candidate = `${name}_${n}`;
  taken.add(candidate);
  return candidate;
}

export type Choice = "move" | "skip" | "overwrite" | "backup";

export interface Planned {
  readonly item: MoveItem;
  readonly choice: Choice;
  readonly backupTo?: string;
}

export interface MoveOps {
  rename(from: string, to: string): Promise<void>;
  remove(path: string): Promise<void>;
}

export interface MoveResult {
  readonly done: { from: string; to: string }[];
  moved: number;
  skipped: number;
  readonly failed: { name: string; reason: string }[];
  overwritten: number;
}

const reason = (e: unknown) => (e instanceof Error ? e.message : typeof e === "object" && e !== null && typeof (e as { message?: unknown }).message === "string" ? (e as { message: string }).message : String(e));

/** Runs the plan in order; each item stands alone and is undone when one of its steps fails. */
export async function runMoves(plan: readonly Planned[], ops: MoveOps): Promise<MoveResult> {
  const result: MoveResult = { done: [], moved: 0, skipped: 0, failed: [], overwritten: 0 };
  for (const p of plan) {
    if (p.choice === "skip") {
      result.skipped++;
      continue;
    }
    const undo: (() => Promise<void>)[] = [];
    const steps: { from: string; to: string }[] = [];
    let overwrote = false;
    try {
      if (p.choice === "backup" && p.backupTo) {
        await ops.rename(p.item.to, p.backupTo);
        undo.push(() => ops.rename(p.backupTo!, p.item.to));
        steps.push({ from: p.item.to, to: p.backupTo });
      } else if (p.choice === "overwrite") {
        await ops.remove(p.item.to);
        overwrote = true;
        result.overwritten++;
      }
      await ops.rename(p.item.from, p.item.to);
      steps.push({ from: p.item.from, to: p.item.to });
      result.done.push(...steps);
      result.moved++;
    } catch (e) {
      for (const u of undo.reverse()) await u().catch(() => undefined);
      if (overwrote) result.overwritten--;
      result.failed.push({ name: p.item.name, reason: reason(e) });
    }
  }
  return result;
}

/**
 * Reverses the done renames, last first; counts the moved entries put back
 * (backups going back to their names are not entries of the move).
 */
export async function undoMoves(done: readonly { from: string; to: string }[], ops: Pick<MoveOps, "rename">, isEntry: (step: { from: string }) => boolean = () => true): Promise<{ restored: number; failed: { name: string; reason: string }[] }> {
  let restored = 0;
  const failed: { name: string; reason: string }[] = [];
  for (const step of [...done].reverse()) {
    try {
      await ops.rename(step.to, step.from);
      if (isEntry(step)) restored++;
    } catch (e) {
      failed.push({ name: baseName(step.from), reason: reason(e) });
    }
  }
  return { restored, failed };
}

/** The answer of a clash question, normalised; "cancel" stops the whole move. */
export function normaliseChoice(answer: string, noOverwrite: boolean): Choice | "cancel" {
  if (answer === "cancel") return "cancel";
  if (answer === "overwrite") return noOverwrite ? "skip" : "overwrite";
  if (answer === "backup") return "backup";
  return "skip";
}
