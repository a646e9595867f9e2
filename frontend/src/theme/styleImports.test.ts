import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, normalize } from "node:path";

// Views load as their own scripts, so a class whose rules live in a sheet
// that only another view imports is unstyled until that view has opened.
const SOURCES = join(__dirname, "..");
const FILES = (readdirSync(SOURCES, { recursive: true }) as string[]).map((f) => f.split("\\").join("/"));
const ROOT_SHEET = "styles.css";

/**
 * The classes each module sheet styles on their own: the first class of each
 * selector's leftmost part (".a.b .c" styles nothing without an "a", and the
 * component that renders the "a" brings the sheet), less those of the root sheet.
 */
function sheetsByClass(): Map<string, Set<string>> {
  const owners = new Map<string, Set<string>>();
  for (const file of FILES.filter((f) => f.endsWith(".css"))) {
    const text = readFileSync(join(SOURCES, file), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
    for (const rule of text.matchAll(/([^{}@]+)\{/g)) {
      for (const selector of rule[1]!.split(",")) {
        const first = selector.trim().split(/[\s>+~]+/)[0]!.match(/^\.([a-zA-Z][\w-]*)/);
        if (!first) continue;
        if (!owners.has(first[1]!)) owners.set(first[1]!, new Set());
        owners.get(first[1]!)!.add(file);
      }
    }
  }
  // The root sheet loads with the page: what it styles needs no import.
  for (const word of [...owners.keys()]) if (owners.get(word)!.has(ROOT_SHEET)) owners.delete(word);
  return owners;
}

/** Class-like words of a source: hyphenated words of its string literals, and every word of a literal className. */
function classWords(text: string): Set<string> {
  const words = new Set<string>();
  for (const m of text.matchAll(/"([^"\n]*)"|'([^'\n]*)'|`([^`]*)`/g)) {
    for (const w of (m[1] ?? m[2] ?? m[3]!).split(/[\s${}()]+/)) if (/^[a-z][a-z0-9]*(-[a-z0-9]+)+$/.test(w)) words.add(w);
  }
  for (const m of text.matchAll(/className="([^"]*)"/g)) for (const w of m[1]!.split(/\s+/)) if (w) words.add(w);
  return words;
}

function importedSheets(file: string, text: string): Set<string> {
  const out = new Set<string>();
  for (const m of text.matchAll(/^import\s+["']([^"']+\.css)["'];/gm)) {
    if (m[1]!.startsWith(".")) out.add(normalize(join(dirname(file), m[1]!)).split("\\").join("/"));
  }
  return out;
}

describe("style imports", () => {
  it("every component imports each sheet that styles the classes it renders", () => {
    const owners = sheetsByClass();
    expect(owners.size).toBeGreaterThan(100);
    const missing: string[] = [];
    const sources = FILES.filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f) && !f.startsWith("i18n/") && !f.startsWith("test/"));
    for (const file of sources) {
      const text = readFileSync(join(SOURCES, file), "utf8");
      const imported = importedSheets(file, text);
      const needed = new Map<string, string[]>();
      for (const word of classWords(text)) {
        const sheets = owners.get(word);
        if (!sheets || [...sheets].some((s) => imported.has(s))) continue;
        const sheet = [...sheets].sort()[0]!;
        needed.set(sheet, [...(needed.get(sheet) ?? []), word]);
      }
      for (const [sheet, words] of needed) missing.push(`${file} needs ${sheet} (${words.sort().join(" ")})`);
    }
    expect(missing).toEqual([]);
  });
});
