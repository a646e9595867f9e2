import type { MessageNode } from "./parse";

const PLAIN = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const ACCENTED = [..."ȧƀƈḓḗƒɠħīĵķŀḿƞǿƥɋřşŧŭṽẇẋẏẑȦƁƇḒḖƑƓĦĪĴĶĿḾȠǾƤɊŘŞŦŬṼẆẊẎẐ"];
const TWIN = new Map([...PLAIN].map((c, i) => [c, ACCENTED[i]]));
const VOWELS = new Set([..."aeiouyAEIOUY"]);

/**
 * Accented, about 35 % longer form of a text, so that layouts are tried with
 * longer words and untranslated texts stand out.
 */
export function pseudoText(text: string): string {
  if (!/[A-Za-z]/.test(text)) return text;
  let budget = Math.ceil(text.length * 0.35);
  let out = "";
  for (const c of text) {
    const twin = TWIN.get(c);
    if (twin === undefined) {
      out += c;
      continue;
    }
    out += twin;
    if (VOWELS.has(c) && budget > 0) {
      out += twin;
      budget -= 1;
    }
  }
  return out + "~".repeat(budget);
}

/** The nodes with every text node in pseudo form, inside plurals and tags too. */
export function pseudoNodes(nodes: readonly MessageNode[]): MessageNode[] {
  return nodes.map((node): MessageNode => {
    switch (node.t) {
      case "text":
        return { t: "text", v: pseudoText(node.v) };
      case "plural":
        return {
          t: "plural",
          name: node.name,
          branches: Object.fromEntries(
            Object.entries(node.branches).map(([key, body]) => [key, pseudoNodes(body)]),
          ),
        };
      case "tag":
        return { t: "tag", name: node.name, children: pseudoNodes(node.children) };
      default:
        return node;
    }
  });
}

const escapeText = (text: string) => text.replace(/'/g, "''").replace(/[{}<]/g, "'$&'");

/** Writes nodes back out as message text that parses to the same nodes. */
export function writeMessage(nodes: readonly MessageNode[]): string {
  return nodes
    .map((node) => {
      switch (node.t) {
        case "text":
          return escapeText(node.v);
        case "hash":
          return "#";
        case "arg":
          return node.josa === undefined
            ? `{${node.name}}`
            : `{${node.name}:${node.josa}${node.bare ? "!" : ""}}`;
        case "plural": {
          const options = Object.entries(node.branches).map(
            ([key, body]) => `${key} {${writeMessage(body)}}`,
          );
          return `{${node.name}, plural, ${options.join(" ")}}`;
        }
        case "tag":
          return `<${node.name}>${writeMessage(node.children)}</${node.name}>`;
      }
    })
    .join("");
}
