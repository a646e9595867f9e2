/*
 * Copying from full-screen programs: an editor or pager draws a long line as
 * several full-width rows with no wrap mark, so a plain copy breaks it. A row
 * that fills the width and ends in ordinary text is joined to the next one;
 * rows that end in a frame or a column separator keep their break.
 */

const isBlank = (ch: string | undefined) => ch === undefined || ch === " " || ch === "";
const isFrame = (ch: string) => {
  const c = ch.codePointAt(0)!;
  return (c >= 0x2500 && c <= 0x259f) || ch === "|" || ch === "+";
};

/** Whether a full-width row (every cell, blanks included) continues on the next row. */
export function continuesRow(row: string, cols: number): boolean {
  const cells = Array.from(row.padEnd(cols, " ")).slice(0, cols);
  const last = isBlank(cells[cols - 1]) ? cells[cols - 2] : cells[cols - 1];
  return last !== undefined && !isBlank(last) && !isFrame(last);
}

/**
 * The selection re-read from its rows, with continued rows joined; null when
 * the plain re-reading does not match what the emulator selected (the
 * emulator's own text is used then).
 */
export function joinedSelection(
  rows: readonly string[], startX: number, endX: number, cols: number, emulatorText: string,
): string | null {
  if (rows.length === 0) return null;
  const segment = (row: string, i: number) =>
    Array.from(row).slice(i === 0 ? startX : 0, i === rows.length - 1 ? endX : cols).join("").replace(/\s+$/, "");
  const segments = rows.map(segment);
  if (segments.join("\n") !== emulatorText) return null;
  let out = segments[0]!;
  for (let i = 1; i < rows.length; i++) out += (continuesRow(rows[i - 1]!, cols) ? "" : "\n") + segments[i];
  return out;
}
