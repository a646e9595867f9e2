/* What the content comparison shows of two sides read with "diff:read". */
import { diffLines, splitLines, type DiffRow } from "../diff/lineDiff";

export interface DiffSource {
  readonly label: string;
  readonly size: number;
  readonly sha256: string;
  readonly reason?: string;
  readonly text?: string;
  readonly bom?: boolean;
}

export const ROW_LIMIT = 2000;

export type Comparison =
  | { readonly kind: "hashOnly"; readonly same: boolean; readonly reasonKeys: readonly string[] }
  | { readonly kind: "tooMany"; readonly same: boolean }
  | { readonly kind: "lines"; readonly same: boolean; readonly rows: readonly DiffRow[]; readonly more: boolean; readonly removed: number; readonly added: number };

const reasonKey = (reason: string | undefined) =>
  reason === "binary" ? "sftp.diffLabels.reasonBinary" : reason === "large" ? "sftp.diffLabels.reasonLarge" : "sftp.diffLabels.reasonEncoding";

export function compareSources(left: DiffSource, right: DiffSource): Comparison {
  const same = left.sha256 === right.sha256;
  if (left.text === undefined || right.text === undefined) {
    const keys = [left, right].filter((s) => s.text === undefined).map((s) => reasonKey(s.reason));
    return { kind: "hashOnly", same, reasonKeys: [...new Set(keys)] };
  }
  const result = diffLines(splitLines(left.text), splitLines(right.text));
  if (!result) return { kind: "tooMany", same };
  return {
    kind: "lines",
    same,
    rows: result.rows.slice(0, ROW_LIMIT),
    more: result.rows.length > ROW_LIMIT,
    removed: result.removed,
    added: result.added,
  };
}
