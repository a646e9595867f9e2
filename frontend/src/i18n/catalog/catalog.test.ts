import { parseMessage, type MessageNode } from "../parse";
import type { Family } from "./family";
import { TABLE_LOADERS } from "./index";

const modules = import.meta.glob<Record<string, Family>>(["./*.ts", "!./index.ts", "!./family.ts", "!./*.test.ts"], {
  eager: true,
});
const FAMILIES: Readonly<Record<string, Family>> = Object.fromEntries(
  Object.entries(modules).map(([path, module]) => {
    const word = path.slice(2, -3);
    return [word, module[word]!];
  }),
);

function argumentNames(nodes: readonly MessageNode[], names = new Set<string>()): Set<string> {
  for (const node of nodes) {
    if (node.t === "arg") names.add(node.name);
    if (node.t === "plural") {
      names.add(node.name);
      for (const body of Object.values(node.branches)) argumentNames(body, names);
    }
    if (node.t === "tag") argumentNames(node.children, names);
  }
  return names;
}

describe("catalogue families", () => {
  describe.each(Object.entries(FAMILIES))("%s", (word, family) => {
    it("holds the same keys in the same order in both languages", () => {
      expect(Object.keys(family.en)).toEqual(Object.keys(family.ko));
    });

    it("names keys by the family word, an area and lower-camel-case segments", () => {
      for (const key of Object.keys(family.ko)) {
        expect(key).toMatch(new RegExp(`^${word}(\\.[a-z][A-Za-z0-9]*){2,}$`));
      }
    });

    it("gives every text in both languages the same arguments", () => {
      for (const [key, ko] of Object.entries(family.ko)) {
        const en = family.en[key];
        expect(ko, key).not.toBe("");
        expect(en, key).not.toBe("");
        expect([...argumentNames(parseMessage(en))].sort(), key).toEqual(
          [...argumentNames(parseMessage(ko))].sort(),
        );
      }
    });

    it("lets the particle helper choose a Korean particle after an argument", () => {
      // A combined form such as "을(를)" right after a placeholder (or its closing quote or tag) is
      // never needed: the helper writes it itself when the value's final sound cannot be told.
      const combined = /[^}]\}(?:''|"|'|<\/b>)?(?:을\(를\)|이\(가\)|은\(는\)|와\(과\)|\(으\)로)/;
      for (const [key, ko] of Object.entries(family.ko)) expect(ko, key).not.toMatch(combined);
    });
  });

  it.each(["ko", "en"] as const)("loads the %s table with every family's texts and no other", async (language) => {
    const { default: table } = await TABLE_LOADERS[language]!();
    const files = Object.keys(FAMILIES).sort();
    const expected = Object.assign({}, ...files.map((word) => FAMILIES[word]![language]));
    expect(Object.entries(table)).toEqual(Object.entries(expected));
  });
});
