// @vitest-environment node
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { parseAst } from "vite";

// The web engine's own tip opens over menus, dialogs and toasts and outlives
// the attribute, so elements name their tip with `data-tip` for the window's
// tip layer, never with `title`.
const SOURCES = join(__dirname, "..");
const FILES = (readdirSync(SOURCES, { recursive: true }) as string[])
  .map((f) => f.split("\\").join("/"))
  .filter((f) => f.endsWith(".tsx") && !f.endsWith(".test.tsx"));

interface Node {
  readonly type?: string;
  readonly [key: string]: unknown;
}

/** `file:line tag` of each `title` given to a page element, as an attribute or in a spread object. */
function titledElements(file: string): string[] {
  const text = readFileSync(join(SOURCES, file), "utf8");
  const found: string[] = [];
  const line = (at: number) => text.slice(0, at).split("\n").length;
  const visit = (node: unknown): void => {
    if (Array.isArray(node)) return node.forEach(visit);
    if (typeof node !== "object" || node === null) return;
    const n = node as Node;
    if (n.type === "JSXOpeningElement") {
      const name = n.name as Node & { name?: string };
      const tag = name.type === "JSXIdentifier" ? name.name! : "";
      if (/^[a-z]/.test(tag)) {
        for (const attr of n.attributes as (Node & { start: number; end: number; name?: { name?: string } })[]) {
          const spread = attr.type === "JSXSpreadAttribute" && /["\s{,]title["\s]*:/.test(text.slice(attr.start, attr.end));
          if (attr.name?.name === "title" || spread) found.push(`${file}:${line(attr.start)} <${tag}>`);
        }
      }
    }
    for (const value of Object.values(n)) if (typeof value === "object") visit(value);
  };
  visit(parseAst(text, { lang: "tsx" }));
  return found;
}

describe("element tips", () => {
  it("gives no page element a title attribute", () => {
    expect(FILES.length).toBeGreaterThan(100);
    expect(FILES.flatMap(titledElements)).toEqual([]);
  });
});
