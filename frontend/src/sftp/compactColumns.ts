import type { CSSProperties } from "react";
import { fmtBytes, fmtWhen } from "../format";
import { isFolder, type FileEntry } from "./entries";

/** A text's width in character cells: Hangul, kana and CJK ideographs take two. */
export function cells(text: string): number {
  let n = 0;
  for (const ch of text) n += /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/u.test(ch) ? 2 : 1;
  return n;
}

// Room for the sort mark of the sorted column's heading, and for a size's unit letters.
const SORT_MARK = 2;
const SPARE = 1;

/** A heading's width when it may wrap between words: its longest word. */
const headWidth = (head: string, sorted: boolean): number =>
  Math.max(0, ...head.split(/\s+/).map(cells)) + (sorted ? SORT_MARK : 0);

/**
 * The widths of the narrow pane's size and time columns as style variables:
 * each as wide as its longest cell or the longest word of its heading (the
 * heading wraps there), so that the name column keeps the rest instead of
 * empty space beside short sizes and times. `sorted` names the column whose
 * heading carries the sort mark.
 */
export function compactWidths(rows: readonly { readonly entry: FileEntry; readonly parent?: boolean }[], sizeHead: string, timeHead: string,
  sorted: string, now = new Date()): CSSProperties {
  let size = headWidth(sizeHead, sorted === "size");
  let time = headWidth(timeHead, sorted === "mtime");
  for (const { entry, parent } of rows) {
    if (parent) continue;
    if (!isFolder(entry)) size = Math.max(size, cells(fmtBytes(entry.size)));
    if (entry.mtime > 0) time = Math.max(time, cells(fmtWhen(entry.mtime, now, true)));
  }
  // Sizes end in unit letters a little wider than a digit; times are digits and marks.
  return { "--fp-size-width": `${size + SPARE}ch`, "--fp-time-width": `${time}ch` } as CSSProperties;
}
