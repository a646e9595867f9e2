import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { BUILTIN_THEMES } from "./builtin";
import { contrastRatio } from "./colors";
import { themeCssProperties } from "./runtime";

// Every style sheet of the front end, as text (the test set-up leaves style imports empty).
const SOURCES = join(__dirname, "..");
const SHEETS: Readonly<Record<string, string>> = Object.fromEntries(
  (readdirSync(SOURCES, { recursive: true }) as string[])
    .filter((f) => f.endsWith(".css"))
    .map((f) => [f, readFileSync(join(SOURCES, f), "utf8")]),
);

const COLOR_PROPERTY = /^(color|background(-color)?|border(-[a-z]+)*-?color|border(-(top|right|bottom|left))?|outline(-color)?|fill|stroke|caret-color|accent-color)$/;

function definedProperties(): Set<string> {
  const names = new Set<string>();
  for (const text of Object.values(SHEETS)) for (const m of text.matchAll(/(--[\w-]+)\s*:/g)) names.add(m[1]!);
  return names;
}

describe("style sheet colours", () => {
  it("take every colour from a property the root style sheet or the theme defines", () => {
    expect(Object.keys(SHEETS).length).toBeGreaterThan(10);
    const defined = definedProperties();
    const missing: string[] = [];
    for (const [file, text] of Object.entries(SHEETS)) {
      for (const m of text.matchAll(/([a-z-]+)\s*:\s*([^;{}]*var\([^;{}]*)/g)) {
        if (!COLOR_PROPERTY.test(m[1]!)) continue;
        for (const ref of m[2]!.matchAll(/var\((--[\w-]+)/g)) {
          if (!ref[1]!.startsWith("--or-") && !defined.has(ref[1]!)) missing.push(`${file}: ${m[1]}: ${ref[1]}`);
        }
      }
    }
    expect(missing).toEqual([]);
  });

  it.each(BUILTIN_THEMES.map((t) => [t.id, t] as const))("%s: text on raised surfaces reads at 4.5:1", (_id, theme) => {
    const props = themeCssProperties(theme);
    const text = props.get("--or-text1")!;
    for (const surface of ["--or-surface1", "--or-surface2", "--or-surface3"]) {
      expect(contrastRatio(text, props.get(surface)!), surface).toBeGreaterThanOrEqual(4.5);
    }
  });
});
