/* The line the shell's prompt is on, as the side panel reads it when the shell does not say where it is. */

interface Row {
  readonly isWrapped: boolean;
  translateToString(trimRight?: boolean): string;
}

export interface RowSource {
  readonly type: "normal" | "alternate";
  readonly baseY: number;
  readonly cursorY: number;
  getLine(y: number): Row | undefined;
}

/** How many rows above the cursor's a wrapped prompt may start. */
export const PROMPT_ROWS_BEFORE = 8;

/** The cursor's row with the rows it wraps on from; null in the alternate screen, where no prompt is. */
export function promptLine(buffer: RowSource): string | null {
  if (buffer.type === "alternate") return null;
  const y = buffer.baseY + buffer.cursorY;
  let row = buffer.getLine(y);
  if (!row) return null;
  const parts = [row.translateToString(true)];
  for (let k = 1; k <= PROMPT_ROWS_BEFORE && row.isWrapped; k++) {
    const above = buffer.getLine(y - k);
    if (!above) break;
    parts.unshift(above.translateToString(false));
    row = above;
  }
  return parts.join("");
}
