import type { Catalogs } from "../runtime";
import type { Family } from "./family";

/*
 * Every file beside this one is a key family: "<word>.ts" exports `<word>`, and
 * each of its keys begins with that word. Areas add a family by adding a file.
 */
const modules = import.meta.glob<Record<string, Family>>(["./*.ts", "!./index.ts", "!./family.ts", "!./*.test.ts"], {
  eager: true,
});

function families(): Record<string, Family> {
  const out: Record<string, Family> = {};
  for (const [path, module] of Object.entries(modules).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
    const word = path.slice(2, -3);
    const family = module[word];
    if (!family) throw new Error(`catalogue file ${path} does not export "${word}"`);
    out[word] = family;
  }
  return out;
}

/** Key families, merged in file-name order; no key is in two families. */
export const FAMILIES: Readonly<Record<string, Family>> = families();

function merged(language: keyof Family): Readonly<Record<string, string>> {
  return Object.assign({}, ...Object.values(FAMILIES).map((family) => family[language]));
}

export const catalogs: Catalogs = { ko: merged("ko"), en: merged("en") };
