/*
 * The user guide as data: sections of blocks, the same sections in every
 * language. Inline text may carry **a name shown on screen**, `a path or
 * command`, {{a fixed key}} and [[a command id]], which shows that command's
 * shortcut as the key handling has it at that moment.
 */

/** Tables the view fills from the running program rather than from the text. */
export type LiveTable = "shortcuts" | "terminalKeys" | "otherKeys" | "places";

export type Block =
  | { readonly p: string }
  | { readonly list: readonly string[] }
  | { readonly table: LiveTable };

export interface Section {
  readonly id: string;
  readonly title: string;
  readonly blocks: readonly Block[];
}

export type Guide = readonly Section[];

export type Inline =
  | { readonly t: "text"; readonly text: string }
  | { readonly t: "name"; readonly text: string }
  | { readonly t: "code"; readonly text: string }
  | { readonly t: "key"; readonly text: string }
  | { readonly t: "command"; readonly id: string };

const INLINE = /\*\*(.+?)\*\*|`([^`]+)`|\{\{(.+?)\}\}|\[\[([a-zA-Z.:0-9]+)\]\]/g;

/** The pieces of one text of the guide. */
export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let at = 0;
  for (const m of text.matchAll(INLINE)) {
    if (m.index > at) out.push({ t: "text", text: text.slice(at, m.index) });
    if (m[1] !== undefined) out.push({ t: "name", text: m[1] });
    else if (m[2] !== undefined) out.push({ t: "code", text: m[2] });
    else if (m[3] !== undefined) out.push({ t: "key", text: m[3] });
    else out.push({ t: "command", id: m[4]! });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ t: "text", text: text.slice(at) });
  return out;
}

/** The texts of a block as written in the guide. */
export function blockTexts(block: Block): readonly string[] {
  if ("p" in block) return [block.p];
  if ("list" in block) return block.list;
  return [];
}

/** A text as it reads, with command tokens given by `commandText`. */
export function plainText(text: string, commandText: (id: string) => string): string {
  return parseInline(text).map((piece) => (piece.t === "command" ? commandText(piece.id) : piece.text)).join("");
}

/** The query's words in lower case; none for a blank query. */
export function queryWords(query: string): string[] {
  return query.toLocaleLowerCase().split(/\s+/).filter((w) => w !== "");
}

/**
 * Whether a section holds every word of the query, in its title, its texts or
 * `extra` (the texts of its live tables).
 */
export function sectionMatches(
  section: Section, words: readonly string[], commandText: (id: string) => string, extra: readonly string[] = [],
): boolean {
  if (words.length === 0) return true;
  const haystack = [
    section.title,
    ...section.blocks.flatMap(blockTexts).map((text) => plainText(text, commandText)),
    ...extra,
  ].join("\n").toLocaleLowerCase();
  return words.every((w) => haystack.includes(w));
}

/** The pieces of a text with the query's words marked, for showing a search's hits. */
export function markWords(text: string, words: readonly string[]): { text: string; hit: boolean }[] {
  if (words.length === 0 || text === "") return [{ text, hit: false }];
  const lower = text.toLocaleLowerCase();
  const hit = new Array<boolean>(text.length).fill(false);
  for (const word of words) {
    for (let at = lower.indexOf(word); at >= 0; at = lower.indexOf(word, at + 1)) {
      for (let i = at; i < at + word.length && i < text.length; i++) hit[i] = true;
    }
  }
  const out: { text: string; hit: boolean }[] = [];
  for (let i = 0; i < text.length; i++) {
    const last = out[out.length - 1];
    if (last && last.hit === hit[i]) last.text += text[i];
    else out.push({ text: text[i]!, hit: hit[i]! });
  }
  return out;
}
