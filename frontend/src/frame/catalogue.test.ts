import { applyLanguage } from "../i18n";
import { groupName, renamedGroup } from "./catalogue";

afterEach(() => applyLanguage("en"));

describe("group names as shown", () => {
  it.each([
    ["a group the program made in Korean, in English", "en", { name: "빠른 연결", builtin: "quickConnect" }, "Quick connect"],
    ["a group the program made in English, in Korean", "ko", { name: "Quick connect", builtin: "quickConnect" }, "빠른 연결"],
    ["the import's group", "en", { name: "가져옴", builtin: "imported" }, "Imported"],
    ["a user's own group of the same name", "en", { name: "빠른 연결" }, "빠른 연결"],
    ["a role this version does not know", "en", { name: "빠른 연결", builtin: "somethingNew" }, "빠른 연결"],
    ["a role named like an object's member", "en", { name: "빠른 연결", builtin: "constructor" }, "빠른 연결"],
  ])("%s", (_, language, group, shown) => {
    applyLanguage(language);
    expect(groupName(group)).toBe(shown);
  });
});

it("takes a group the user renames out of the program's hands", () => {
  const renamed = renamedGroup({ id: "q", name: "빠른 연결", parentId: null, builtin: "quickConnect" }, "빠른 것들");
  expect(renamed).toEqual({ id: "q", name: "빠른 것들", parentId: null });
  expect(groupName(renamed)).toBe("빠른 것들");
});
