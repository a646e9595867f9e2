import { JOSA_PAIRS, type JosaPair } from "./josa";

export const TAG_NAMES = ["b", "code", "kbd", "link"] as const;
export type TagName = (typeof TAG_NAMES)[number];

/** One parsed piece of a message text. */
export type MessageNode =
  | { readonly t: "text"; readonly v: string }
  | { readonly t: "hash" }
  | { readonly t: "arg"; readonly name: string; readonly josa?: JosaPair; readonly bare?: true }
  | { readonly t: "plural"; readonly name: string; readonly branches: Readonly<Record<string, readonly MessageNode[]>> }
  | { readonly t: "tag"; readonly name: TagName; readonly children: readonly MessageNode[] };

interface Context {
  /** The tag whose closing tag ends the sequence. */
  readonly tag: TagName | null;
  /** A "}" ends the sequence (unconsumed). */
  readonly inBraces: boolean;
  /** "#" is a count mark. */
  readonly inPlural: boolean;
}

const TOP: Context = { tag: null, inBraces: false, inPlural: false };
const OPTION: Context = { tag: null, inBraces: true, inPlural: true };

const isNameStart = (c: string) => /^[A-Za-z_]$/.test(c);
const isNameChar = (c: string) => /^[A-Za-z0-9_]$/.test(c);
const isWhite = (c: string) => /^\s$/.test(c);
const OPTION_KEY = /=[0-9]+|[a-z]+/y;

function appendText(nodes: MessageNode[], text: string): void {
  if (text === "") return;
  const last = nodes[nodes.length - 1];
  if (last?.t === "text") nodes[nodes.length - 1] = { t: "text", v: last.v + text };
  else nodes.push({ t: "text", v: text });
}

function appendAll(nodes: MessageNode[], more: readonly MessageNode[]): void {
  for (const node of more) {
    if (node.t === "text") appendText(nodes, node.v);
    else nodes.push(node);
  }
}

// Anything that does not parse degrades to literal text, so parsing never fails.
class Parser {
  private pos = 0;

  constructor(private readonly s: string) {}

  parse(): MessageNode[] {
    return this.seq(TOP);
  }

  private seq(ctx: Context): MessageNode[] {
    const nodes: MessageNode[] = [];
    const s = this.s;
    while (this.pos < s.length) {
      const c = s[this.pos];
      if (c === "'") {
        const next = s[this.pos + 1];
        if (next === "'") {
          appendText(nodes, "'");
          this.pos += 2;
        } else if (next === "{" || next === "}" || next === "<") {
          this.pos += 1;
          appendText(nodes, this.quoted());
        } else {
          appendText(nodes, "'");
          this.pos += 1;
        }
      } else if (c === "{") {
        const start = this.pos;
        const node = this.brace();
        if (node) {
          nodes.push(node);
        } else {
          this.pos = start + 1;
          appendText(nodes, "{");
        }
      } else if (c === "}") {
        if (ctx.inBraces) return nodes;
        appendText(nodes, "}");
        this.pos += 1;
      } else if (c === "<") {
        if (ctx.tag !== null && s.startsWith(`</${ctx.tag}>`, this.pos)) return nodes;
        this.tag(nodes, ctx);
      } else if (c === "#" && ctx.inPlural) {
        nodes.push({ t: "hash" });
        this.pos += 1;
      } else {
        appendText(nodes, c);
        this.pos += 1;
      }
    }
    return nodes;
  }

  /** A quoted run from its first character to the single apostrophe that closes it. */
  private quoted(): string {
    const s = this.s;
    let run = "";
    while (this.pos < s.length) {
      const c = s[this.pos];
      if (c === "'") {
        if (s[this.pos + 1] === "'") {
          run += "'";
          this.pos += 2;
          continue;
        }
        this.pos += 1;
        break;
      }
      run += c;
      this.pos += 1;
    }
    return run;
  }

  private tag(nodes: MessageNode[], ctx: Context): void {
    const s = this.s;
    const name = TAG_NAMES.find((n) => s.startsWith(`<${n}>`, this.pos));
    if (name === undefined) {
      appendText(nodes, "<");
      this.pos += 1;
      return;
    }
    this.pos += name.length + 2;
    const children = this.seq({ tag: name, inBraces: ctx.inBraces, inPlural: ctx.inPlural });
    const close = `</${name}>`;
    if (s.startsWith(close, this.pos)) {
      this.pos += close.length;
      nodes.push({ t: "tag", name, children });
    } else {
      appendText(nodes, `<${name}>`);
      appendAll(nodes, children);
    }
  }

  private skipSpaces(): void {
    while (this.s[this.pos] === " ") this.pos += 1;
  }

  private skipWhite(): void {
    while (this.pos < this.s.length && isWhite(this.s[this.pos])) this.pos += 1;
  }

  /** One brace form at "{", or null when it does not parse (the caller rewinds). */
  private brace(): MessageNode | null {
    const s = this.s;
    this.pos += 1;
    this.skipSpaces();
    if (!isNameStart(s[this.pos] ?? "")) return null;
    const nameStart = this.pos;
    while (isNameChar(s[this.pos] ?? "")) this.pos += 1;
    const name = s.slice(nameStart, this.pos);
    this.skipSpaces();
    const c = s[this.pos];
    if (c === "}") {
      this.pos += 1;
      return { t: "arg", name };
    }
    if (c === ":") return this.particle(name);
    if (c === ",") return this.plural(name);
    return null;
  }

  private particle(name: string): MessageNode | null {
    const close = this.s.indexOf("}", this.pos + 1);
    if (close < 0) return null;
    let marker = this.s.slice(this.pos + 1, close).trim();
    let bare = false;
    if (marker.endsWith("!")) {
      marker = marker.slice(0, -1).trim();
      bare = true;
    }
    const pair = JOSA_PAIRS.find((p) => p === marker);
    if (pair === undefined) return null;
    this.pos = close + 1;
    return bare ? { t: "arg", name, josa: pair, bare: true } : { t: "arg", name, josa: pair };
  }

  private plural(name: string): MessageNode | null {
    const s = this.s;
    this.pos += 1;
    this.skipSpaces();
    if (!s.startsWith("plural", this.pos)) return null;
    this.pos += "plural".length;
    this.skipSpaces();
    if (s[this.pos] !== ",") return null;
    this.pos += 1;
    // A repeated key keeps its first position and takes the later body.
    const branches = new Map<string, MessageNode[]>();
    for (;;) {
      this.skipWhite();
      if (this.pos >= s.length) return null;
      if (s[this.pos] === "}") {
        this.pos += 1;
        return branches.has("other")
          ? { t: "plural", name, branches: Object.fromEntries(branches) }
          : null;
      }
      OPTION_KEY.lastIndex = this.pos;
      const key = OPTION_KEY.exec(s)?.[0];
      if (key === undefined) return null;
      this.pos += key.length;
      this.skipWhite();
      if (s[this.pos] !== "{") return null;
      this.pos += 1;
      const body = this.seq(OPTION);
      if (s[this.pos] !== "}") return null;
      this.pos += 1;
      branches.set(key, body);
    }
  }
}

// Catalogue texts are few and rendered often; the bound only guards against
// callers that translate ever-new texts.
const PARSE_CACHE_LIMIT = 20000;
const parseCache = new Map<string, readonly MessageNode[]>();

/** The node list of a message text, cached by text. */
export function parseMessage(text: string): readonly MessageNode[] {
  const cached = parseCache.get(text);
  if (cached) return cached;
  const nodes = new Parser(text).parse();
  if (parseCache.size >= PARSE_CACHE_LIMIT) parseCache.clear();
  parseCache.set(text, nodes);
  return nodes;
}
