import { LANGUAGES, type LanguageInfo } from "./languages";
import { pseudoText } from "./pseudo";
import { createI18n, type Catalogs } from "./runtime";

const catalogs: Catalogs = {
  ko: {
    "t.both": "둘 다 {name}",
    "t.koOnly": "{n, plural, one {하나} other {# 개}}",
    "t.enEmpty": "한국어",
    "t.pseudo": "한국어 {name}",
  },
  en: {
    "t.both": "Both {name}",
    "t.enOnly": "{n, plural, one {# file} other {# files}}",
    "t.enEmpty": "",
    "t.pseudo": "Delete {name:을를}? {n, plural, one {# file} other {# files}}",
    "t.quoted": "Delete the set ''{name}''? '{'x'}' <b>Now</b>",
  },
};

function runtime(dev: boolean, warn = vi.fn(), languages: readonly LanguageInfo[] = LANGUAGES) {
  return createI18n({ catalogs, languages, dev, formatNumber: (n) => `<${n}>`, warn });
}

describe("createI18n", () => {
  it.each([
    ["ko", ["ko", "en"]],
    ["en", ["en", "ko"]],
    ["qps", ["qps", "en", "ko"]],
    ["fr", ["fr", "en", "ko"]],
  ])("fallback chain of %s", (code, chain) => {
    expect(runtime(true).fallbackChain(code)).toEqual(chain);
  });

  it("stops a fallback cycle and unlisted fallbacks", () => {
    const cyclic: LanguageInfo[] = [
      { code: "a", name: "A", status: "full", fallback: "b" },
      { code: "b", name: "B", status: "full", fallback: "a" },
      { code: "c", name: "C", status: "full", fallback: "zz" },
    ];
    expect(runtime(true, vi.fn(), cyclic).fallbackChain("a")).toEqual(["a", "b", "en", "ko"]);
    expect(runtime(true, vi.fn(), cyclic).fallbackChain("c")).toEqual(["c", "en", "ko"]);
  });

  it.each([
    ["en", "t.both", { text: "Both {name}", from: "en" }],
    ["ko", "t.enOnly", { text: "{n, plural, one {# file} other {# files}}", from: "en" }],
    ["en", "t.enEmpty", { text: "한국어", from: "ko" }],
    ["qps", "t.both", { text: "Both {name}", from: "en" }],
    ["fr", "t.koOnly", { text: "{n, plural, one {하나} other {# 개}}", from: "ko" }],
    ["en", "t.none", undefined],
  ])("looks up %s %s along the chain", (language, key, found) => {
    expect(runtime(true).lookup(language, key)).toEqual(found);
  });

  it("renders a fallback text with the plural rules of its own language", () => {
    const i18n = runtime(true);
    expect(i18n.t("en", "t.koOnly", { n: 1 })).toBe("<1> 개");
    expect(i18n.t("ko", "t.enOnly", { n: 1 })).toBe("<1> file");
  });

  it("flags a missing key in development builds and warns once", () => {
    const warn = vi.fn();
    const i18n = runtime(true, warn);
    expect(i18n.t("en", "no.such.key")).toBe("\u27e6no.such.key\u27e7");
    expect(i18n.parts("en", "no.such.key")).toEqual(["\u27e6no.such.key\u27e7"]);
    expect(i18n.t("ko", "no.such.key")).toBe("\u27e6no.such.key\u27e7");
    expect(warn.mock.calls).toEqual([
      ["i18n: missing key no.such.key (en)"],
      ["i18n: missing key no.such.key (ko)"],
    ]);
  });

  it("shows a missing key bare in production builds", () => {
    const warn = vi.fn();
    expect(runtime(false, warn).t("en", "no.such.key", { a: 1 })).toBe("no.such.key");
    expect(warn).not.toHaveBeenCalled();
  });

  describe("pseudo-locale", () => {
    it("accents English texts and keeps arguments, particles and counts intact", () => {
      const text = runtime(true).t("qps", "t.pseudo", { name: "web", n: 1 });
      expect(text).toBe(`[!! ${pseudoText("Delete ")}web을(를)${pseudoText("? ")}<1>${pseudoText(" file")} !!]`);
      expect(text).toBe("[!! Ḓḗḗŀḗḗŧḗḗ web을(를)? <1> ƒīīŀḗḗ !!]");
    });

    it("keeps quoted apostrophes, braces and tags through the rewritten text", () => {
      const i18n = runtime(true);
      expect(i18n.parts("qps", "t.quoted", { name: "db" })).toEqual([
        `[!! ${pseudoText("Delete the set '")}db${pseudoText("'? {x} ")}`,
        { tag: "b", children: [pseudoText("Now")] },
        " !!]",
      ]);
    });

    it("leaves texts that came from Korean alone", () => {
      expect(runtime(true).t("qps", "t.koOnly", { n: 3 })).toBe("<3> 개");
    });
  });
});

describe("pseudoText", () => {
  it.each([
    ["123 !", "123 !"],
    ["", ""],
    ["xyz", "ẋẏẏẑ~"],
    ["Pseudo", "Ƥşḗḗŭŭḓǿǿ"],
    ["bcd", "ƀƈḓ~~"],
  ])("%j → %j", (text, expected) => {
    expect(pseudoText(text)).toBe(expected);
  });
});
