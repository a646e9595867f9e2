import { parseMessage, type MessageNode } from "../parse";
import { catalogs, FAMILIES } from "./index";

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
  });

  it("merges the families without losing a key", () => {
    const total = Object.values(FAMILIES).reduce((n, f) => n + Object.keys(f.ko).length, 0);
    expect(Object.keys(catalogs.ko)).toHaveLength(total);
    expect(Object.keys(catalogs.en)).toHaveLength(total);
  });
});
