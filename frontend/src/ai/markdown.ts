/*
 * The small Markdown subset of AI answers, parsed into plain data. The views
 * render the data as text nodes only: no markup from an answer ever reaches
 * the page as markup.
 */

export type Inline =
  | { readonly kind: "text"; readonly text: string }
  | { readonly kind: "code"; readonly text: string }
  | { readonly kind: "strong"; readonly text: string }
  | { readonly kind: "em"; readonly text: string }
  | { readonly kind: "link"; readonly text: string; readonly href: string };

export type Block =
  | { readonly kind: "code"; readonly lang: string; readonly text: string; readonly closed: boolean; readonly index: number }
  | { readonly kind: "heading"; readonly level: number; readonly content: readonly Inline[] }
  | { readonly kind: "list"; readonly ordered: boolean; readonly items: readonly (readonly Inline[])[] }
  | { readonly kind: "paragraph"; readonly content: readonly Inline[] }
  | {
    readonly kind: "table";
    readonly align: readonly Align[];
    readonly header: readonly (readonly Inline[])[];
    readonly rows: readonly (readonly (readonly Inline[])[])[];
  };

export type Align = "left" | "center" | "right" | null;

const FENCE = /^ {0,3}(`{3,}|~{3,})[ \t]*([A-Za-z0-9_+.#-]*)/;
const HEADING = /^(#{1,4})[ \t]+(.*)$/;
const BULLET = /^[-*] (.*)$/;
const NUMBERED = /^\d+[.)] (.*)$/;

const blank = (line: string) => line.trim() === "";

/** A table's cells: the outer pipes dropped, split at pipes that no backslash escapes. */
function cells(line: string): string[] {
  let row = line.trim();
  if (row.startsWith("|")) row = row.slice(1);
  if (row.endsWith("|") && !row.endsWith("\\|")) row = row.slice(0, -1);
  const out: string[] = [];
  let cell = "";
  for (let i = 0; i < row.length; i++) {
    if (row[i] === "\\" && row[i + 1] === "|") { cell += "|"; i += 1; continue; }
    if (row[i] === "|") { out.push(cell.trim()); cell = ""; continue; }
    cell += row[i];
  }
  out.push(cell.trim());
  return out;
}

const DELIMITER_CELL = /^:?-+:?$/;

/** The column alignments of a table's delimiter row ("| --- | :-: |"), or null when the line is none. */
function delimiter(line: string | undefined): Align[] | null {
  if (line === undefined || !line.includes("-") || !/^[\s|:-]+$/.test(line)) return null;
  const parts = cells(line);
  if (!parts.every((c) => DELIMITER_CELL.test(c))) return null;
  return parts.map((c) => (c.startsWith(":") && c.endsWith(":") ? "center" : c.endsWith(":") ? "right" : c.startsWith(":") ? "left" : null));
}

/** Whether a table starts at line `i`: a row with a pipe over a delimiter row of as many columns. */
function tableAt(lines: readonly string[], i: number): Align[] | null {
  const head = lines[i];
  if (head === undefined || !head.includes("|")) return null;
  const align = delimiter(lines[i + 1]);
  return align !== null && align.length === cells(head).length ? align : null;
}

export function parseMarkdown(source: string): Block[] {
  const lines = source.replace(/\r\n?/g, "\n").split("\n");
  const blocks: Block[] = [];
  let codeIndex = 0;
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (blank(line)) { i += 1; continue; }
    const fence = FENCE.exec(line);
    if (fence) {
      const mark = fence[1];
      const closing = new RegExp(`^ {0,3}${mark[0] === "`" ? "`" : "~"}{${mark.length},}[ \\t]*$`);
      const body: string[] = [];
      let closed = false;
      i += 1;
      while (i < lines.length) {
        if (closing.test(lines[i])) { closed = true; i += 1; break; }
        body.push(lines[i]);
        i += 1;
      }
      blocks.push({ kind: "code", lang: fence[2], text: body.join("\n"), closed, index: codeIndex });
      codeIndex += 1;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      blocks.push({ kind: "heading", level: heading[1].length + 2, content: parseInline(heading[2]) });
      i += 1;
      continue;
    }
    const listKind = BULLET.test(line) ? BULLET : NUMBERED.test(line) ? NUMBERED : null;
    if (listKind) {
      const items: Inline[][] = [];
      while (i < lines.length) {
        const item = listKind.exec(lines[i]);
        if (!item) break;
        items.push(parseInline(item[1]));
        i += 1;
      }
      blocks.push({ kind: "list", ordered: listKind === NUMBERED, items });
      continue;
    }
    const align = tableAt(lines, i);
    if (align) {
      // Rows are cut or padded to the header's columns.
      const row = (text: string) => align.map((_, c) => parseInline(cells(text)[c] ?? ""));
      const header = row(line);
      const rows: Inline[][][] = [];
      i += 2;
      while (i < lines.length && !blank(lines[i]) && lines[i].includes("|") && !FENCE.test(lines[i])) {
        rows.push(row(lines[i]));
        i += 1;
      }
      blocks.push({ kind: "table", align, header, rows });
      continue;
    }
    const para: string[] = [];
    while (i < lines.length && !blank(lines[i]) && !FENCE.test(lines[i]) && !HEADING.test(lines[i]) && !(para.length > 0 && tableAt(lines, i))) {
      para.push(lines[i]);
      i += 1;
    }
    blocks.push({ kind: "paragraph", content: parseInline(para.join("\n")) });
  }
  return blocks;
}

/** An absolute http, https or mailto address without blanks or controls; null otherwise. */
export function safeHref(address: string): string | null {
  // eslint-disable-next-line no-control-regex
  if (address === "" || /[\s\u0000-\u001f\u007f-\u009f]/.test(address)) return null;
  try {
    const url = new URL(address);
    return url.protocol === "http:" || url.protocol === "https:" || url.protocol === "mailto:" ? address : null;
  } catch {
    return null;
  }
}

/** The address of a link construct with a trailing quoted title dropped. */
function linkAddress(raw: string): string {
  const titled = /^(\S*)\s+(?:"[^"]*"|'[^']*')\s*$/.exec(raw.trim());
  return titled ? titled[1] : raw.trim();
}

const INLINE = /`([^`\n]+)`|\*\*([^*\n]+)\*\*|\*([^*\n]+)\*|(!?)\[([^\]\n]*)\]\(([^)\n]*)\)/g;

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  const pushText = (t: string) => {
    if (t === "") return;
    const last = out[out.length - 1];
    if (last?.kind === "text") out[out.length - 1] = { kind: "text", text: last.text + t };
    else out.push({ kind: "text", text: t });
  };
  let at = 0;
  for (const m of text.matchAll(INLINE)) {
    pushText(text.slice(at, m.index));
    at = m.index + m[0].length;
    if (m[1] !== undefined) out.push({ kind: "code", text: m[1] });
    else if (m[2] !== undefined) out.push({ kind: "strong", text: m[2] });
    else if (m[3] !== undefined) out.push({ kind: "em", text: m[3] });
    else {
      const href = m[4] === "!" ? null : safeHref(linkAddress(m[6]));
      if (href === null) pushText(m[0]);
      else out.push({ kind: "link", text: m[5], href });
    }
  }
  pushText(text.slice(at));
  return out;
}
