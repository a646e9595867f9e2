/** A data file that did not read whole when the program started, as the back end reports it. */
export interface DamagedFile {
  readonly file: string;
  readonly keptAs: string | null;
  readonly copyError: string;
  readonly reason: string;
  readonly kept: number;
  readonly lost: number;
  readonly cut: boolean;
  readonly replaced: boolean;
}

type Translate = (key: string, args?: Record<string, unknown>) => string;

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0);

/** The well-formed entries of "data:damaged"'s answer; anything else is dropped. */
export function readDamaged(payload: unknown): DamagedFile[] {
  if (!Array.isArray(payload)) return [];
  const out: DamagedFile[] = [];
  for (const item of payload) {
    if (typeof item !== "object" || item === null) continue;
    const r = item as Record<string, unknown>;
    if (typeof r.file !== "string" || r.file === "") continue;
    out.push({
      file: r.file,
      keptAs: typeof r.keptAs === "string" ? r.keptAs : null,
      copyError: typeof r.copyError === "string" ? r.copyError : "",
      reason: typeof r.reason === "string" ? r.reason : "",
      kept: count(r.kept),
      lost: count(r.lost),
      cut: r.cut === true,
      replaced: r.replaced === true,
    });
  }
  return out;
}

/** The file's last name component, for the title. */
export function fileName(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] || path;
}

/** The notice's sentences: what was kept, what was lost, where the damaged file is. */
export function damagedLines(d: DamagedFile, t: Translate): string[] {
  const lines = [d.kept > 0 ? t("shell.damaged.kept", { count: d.kept }) : t("shell.damaged.keptNone")];
  if (d.lost > 0) lines.push(t("shell.damaged.lost", { count: d.lost }));
  if (d.cut) lines.push(t("shell.damaged.rest"));
  if (d.replaced) lines.push(t("shell.damaged.replaced"));
  lines.push(d.keptAs !== null ? t("shell.damaged.keptAs", { path: d.keptAs }) : t("shell.damaged.notCopied", { error: d.copyError }));
  return lines;
}
