import type { RowSource } from "../terminal/promptLine";

/**
 * The last `n` logical lines of a terminal buffer: wrapped rows joined,
 * trailing blank lines left out, the rows `skip` names (the window's own
 * banners) too, ending in a line feed.
 */
export function lastLines(
  buffer: RowSource & { readonly length: number },
  n: number,
  skip: (y: number) => boolean = () => false,
): { text: string; lines: number; altScreen: boolean } {
  const logical: string[] = [];
  let current: string | null = null;
  for (let y = 0; y < buffer.length; y++) {
    const row = buffer.getLine(y);
    if (!row || skip(y)) continue;
    if (current !== null && !row.isWrapped) {
      logical.push(current);
      current = "";
    }
    current = (current ?? "") + row.translateToString(true);
  }
  if (current !== null) logical.push(current);
  while (logical.length > 0 && logical[logical.length - 1].trim() === "") logical.pop();
  const taken = n > 0 ? logical.slice(-n) : [];
  return { text: taken.length > 0 ? `${taken.join("\n")}\n` : "", lines: taken.length, altScreen: buffer.type === "alternate" };
}
