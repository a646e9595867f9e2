import { isCommonPassword, passwordStrength } from "./strength";

describe("password strength", () => {
  it.each([
    ["aaaaaaaaaaaa", true],
    ["4567", true],
    ["hijklmnop", true],
    ["Password", true],
    ["p.a.s.s.w.o.r.d", true],
    ["password123456", true],
    ["password1234567", true],
    ["password!x7Yq2Zz", false],
    ["비밀번호", true],
    ["varnhelm!", true],
    ["correct horse", false],
    ["", false],
  ])("%j is common: %s", (password, common) => {
    expect(isCommonPassword(password)).toBe(common);
  });

  it.each([
    ["aaaaaaaaaaaa", 0],
    ["short1A", 1],
    ["abcdefgh", 0],
    ["zebracamel", 1],
    ["zebra1Camel", 1],
    ["zebracamelfox", 2],
    ["zebra1Camelfox", 3],
    ["zebracamelfoxowl", 3],
    ["zebra1Camelfoxowl", 4],
    ["zebra Camel fox!", 4],
  ])("%j scores %d", (password, score) => {
    expect(passwordStrength(password).score).toBe(score);
  });
});
