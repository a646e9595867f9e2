import { josa } from "./josa";
import type { MessageNode, TagName } from "./parse";

/** A tag of a rendered message with its rendered contents. */
export interface TagPart {
  readonly tag: TagName;
  readonly children: Parts;
}
export type Part = string | TagPart;
/** Rendered message: adjacent strings merged, no empty strings. */
export type Parts = readonly Part[];

/** Named arguments of a message; an undefined value counts as absent. */
export type MessageArgs = Readonly<Record<string, unknown>>;

export interface RenderOptions {
  /** Prints the count of a plural ("#"). */
  readonly formatNumber: (n: number) => string;
  /** Plural category of a number in the text's language. */
  readonly pluralCategory: (n: number) => string;
  /** Called for an argument the message uses but the caller did not give. */
  readonly onMissing: (name: string) => void;
}

class PartsBuilder {
  readonly parts: Part[] = [];

  text(s: string): void {
    if (s === "") return;
    const last = this.parts.length - 1;
    const prev = this.parts[last];
    if (typeof prev === "string") this.parts[last] = prev + s;
    else this.parts.push(s);
  }

  tag(part: TagPart): void {
    this.parts.push(part);
  }
}

const own = <T>(record: Readonly<Record<string, T>>, key: string): T | undefined =>
  Object.hasOwn(record, key) ? record[key] : undefined;

function argValue(args: MessageArgs, name: string): unknown {
  return Object.hasOwn(args, name) ? args[name] : undefined;
}

function toNumber(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "symbol") return Number.NaN;
  return Number(value);
}

function placeholder(node: Extract<MessageNode, { t: "arg" }>): string {
  if (node.josa === undefined) return `{${node.name}}`;
  return `{${node.name}:${node.josa}${node.bare ? "!" : ""}}`;
}

function renderInto(
  out: PartsBuilder,
  nodes: readonly MessageNode[],
  args: MessageArgs,
  options: RenderOptions,
  count: number | undefined,
): void {
  for (const node of nodes) {
    switch (node.t) {
      case "text":
        out.text(node.v);
        break;
      case "hash":
        out.text(count === undefined ? "#" : options.formatNumber(count));
        break;
      case "arg": {
        const value = argValue(args, node.name);
        if (value === undefined) {
          options.onMissing(node.name);
          out.text(placeholder(node));
          break;
        }
        const text = String(value);
        if (node.josa === undefined) out.text(text);
        else out.text((node.bare ? "" : text) + josa(text, node.josa));
        break;
      }
      case "plural": {
        const value = argValue(args, node.name);
        if (value === undefined) options.onMissing(node.name);
        const n = value === undefined ? Number.NaN : toNumber(value);
        if (!Number.isFinite(n)) {
          out.text(`{${node.name}}`);
          break;
        }
        const branch =
          own(node.branches, `=${String(n)}`) ??
          own(node.branches, options.pluralCategory(n)) ??
          own(node.branches, "other") ??
          [];
        renderInto(out, branch, args, options, n);
        break;
      }
      case "tag": {
        const inner = new PartsBuilder();
        renderInto(inner, node.children, args, options, count);
        out.tag({ tag: node.name, children: inner.parts });
        break;
      }
    }
  }
}

/** Renders parsed nodes to parts; rendering never fails. */
export function renderParts(
  nodes: readonly MessageNode[],
  args: MessageArgs,
  options: RenderOptions,
): Parts {
  const out = new PartsBuilder();
  renderInto(out, nodes, args, options, undefined);
  return out.parts;
}

/** Plain text of parts: tags contribute only their contents. */
export function partsToText(parts: Parts): string {
  let text = "";
  for (const part of parts) text += typeof part === "string" ? part : partsToText(part.children);
  return text;
}
