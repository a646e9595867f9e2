/*
 * Where a command's output is cut into the pieces its box renders, so the
 * web view can leave pieces out of sight unlaid and unpainted; and the way
 * back from a spot inside a piece to an offset in the whole text.
 *
 * A cut must not change what the box shows: it falls after a line end, or
 * inside a long line exactly where its wrapping breaks anyway. A cut depends
 * only on the text before it, so the pieces before the last never change
 * while the output grows.
 */

/** Characters a piece holds at least before it may end. */
export const PIECE_CHARS = 4096;

/** The attribute of a piece element that holds its offset in the whole text. */
export const PIECE_AT = "data-at";

// Only letters and digits break anywhere and each fills one column: a row
// holding anything else may wrap earlier, and the row ends past it are not
// known without laying the line out.
const UNEVEN = /[^0-9A-Za-z]/g;

/**
 * The offsets where pieces after the first start, ascending. `rowChars` is
 * how many characters a row of the box holds (0 while unknown: long lines
 * are then left whole).
 */
export function cutPoints(text: string, rowChars: number, pieceChars = PIECE_CHARS): number[] {
  const cuts: number[] = [];
  // The first character of the line under way that is not a letter or a
  // digit (its line end at the latest), found once per line.
  let line = -1;
  let uneven = -1;
  // The first line end at or after the last place looked from (-1: none to the text's end).
  let end = -2;
  let s = 0;
  for (;;) {
    const min = s + pieceChars;
    if (min >= text.length) break;
    if (end === -2 || (end >= 0 && end < min - 1)) end = text.indexOf("\n", min - 1);
    let cut = end >= 0 && end + 1 < text.length ? end + 1 : Infinity;
    if (rowChars > 0) {
      // Still inside the line of the last cut when nothing uneven (a line
      // end included) came since its start.
      const start = line >= 0 && uneven > min - 1 ? line : text.lastIndexOf("\n", min - 1) + 1;
      if (start !== line) {
        line = start;
        UNEVEN.lastIndex = start;
        uneven = UNEVEN.exec(text)?.index ?? text.length;
      }
      const row = start + Math.ceil((min - start) / rowChars) * rowChars;
      // The character after the cut must break before it too.
      if (row < uneven && row < cut) cut = row;
    }
    if (cut === Infinity) break;
    cuts.push(cut);
    s = cut;
  }
  return cuts;
}

/** The rows `text` takes in a box of `rowChars` characters a row (each line at least one). */
export function rowsOf(text: string, rowChars: number): number {
  let rows = 0;
  for (let at = 0; at < text.length;) {
    const end = text.indexOf("\n", at);
    const len = (end < 0 ? text.length : end) - at;
    rows += rowChars > 0 ? Math.max(1, Math.ceil(len / rowChars)) : 1;
    at = end < 0 ? text.length : end + 1;
  }
  return rows;
}

/**
 * The offset in the whole text of a selection end inside `box`, whose
 * children are the pieces (each one text node, its start in PIECE_AT) and
 * whose text is `length` long; null for a spot outside the pieces.
 */
export function textOffset(box: Element, length: number, node: Node, offset: number): number | null {
  if (node === box) {
    const piece = box.children[offset];
    return piece ? pieceStart(piece) : offset >= box.children.length ? length : null;
  }
  const piece = (node.nodeType === Node.TEXT_NODE ? node.parentElement : (node as Element))?.closest(`[${PIECE_AT}]`);
  if (!piece || piece.parentElement !== box) return null;
  const at = pieceStart(piece);
  if (at === null) return null;
  if (node.nodeType === Node.TEXT_NODE) return at + offset;
  return offset === 0 ? at : at + (piece.textContent ?? "").length;
}

function pieceStart(piece: Element): number | null {
  const at = Number(piece.getAttribute(PIECE_AT));
  return Number.isInteger(at) && at >= 0 ? at : null;
}
