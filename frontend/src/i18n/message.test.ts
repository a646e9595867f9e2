import { LANGUAGES } from "./languages";
import { parseMessage } from "./parse";
import type { MessageArgs } from "./render";
import { createI18n } from "./runtime";

const grouped = new Intl.NumberFormat("en-US");

/** Renders one text as the only message of a catalogue in the given language. */
function render(text: string, args: MessageArgs = {}, language = "en", warn = () => {}) {
  const i18n = createI18n({
    catalogs: { [language]: { k: text } },
    languages: LANGUAGES,
    dev: false,
    formatNumber: (n) => grouped.format(n),
    warn,
  });
  return { text: i18n.t(language, "k", args), parts: i18n.parts(language, "k", args) };
}

describe("message text", () => {
  it.each([
    ["''{item}'' 항목의 비밀번호를 바꿨습니다.", { item: "db" }, "'db' 항목의 비밀번호를 바꿨습니다."],
    ["Delete the set ''{name}''? The servers are not deleted.", { name: "web" }, "Delete the set 'web'? The servers are not deleted."],
    ["Unknown item: '{'{token}'}'", { token: "x" }, "Unknown item: {x}"],
    ["an array of '{'kind, id'}'", {}, "an array of {kind, id}"],
    ["A '{' has no matching '}'.", {}, "A { has no matching }."],
    ["Can't connect", {}, "Can't connect"],
    ["ends with '", {}, "ends with '"],
    ["run '{to the end", {}, "run {to the end"],
    ["quoted '{it''s}'", {}, "quoted {it's}"],
    ["'<b>' is literal", {}, "<b> is literal"],
    ["{ name  } spaced", { name: "n" }, "n spaced"],
    ["{ name } missing", {}, "{name} missing"],
    ["null is {v}", { v: null }, "null is null"],
    ["undefined counts as absent: {v}", { v: undefined }, "undefined counts as absent: {v}"],
    ["{n} items", { n: 3 }, "3 items"],
    ["a}b", {}, "a}b"],
    ["# is plain here", {}, "# is plain here"],
    ["{1x} {name", { name: "n" }, "{1x} {name"],
    ["{name:xy} {name:을를", { name: "서버" }, "{name:xy} {name:을를"],
    ["{g, select, a {x} other {y}}", { x: "X" }, "{g, select, a X other {y}}"],
    ["{n, plural, one {a}}", { n: 1 }, "{n, plural, one {a}}"],
    ["{n, plural, one {a} other {b}", { n: 1 }, "{n, plural, one {a} other {b}"],
    ["{n, plurals, other {x}}", { n: 1 }, "{n, plurals, other {x}}"],
    ["{n, plural, One {a} other {b}}", { n: 1 }, "{n, plural, One {a} other {b}}"],
    ["<b>bold", {}, "<b>bold"],
    ["<i>x</i>", {}, "<i>x</i>"],
    ["<b><code>x</b>", {}, "<b><code>x</b>"],
    ["{constructor} {toString}", {}, "{constructor} {toString}"],
  ])("%s", (text, args, expected) => {
    expect(render(text, args).text).toBe(expected);
  });

  describe("particles", () => {
    it.each([
      ["{name:을를} 지울까요?", "서버", "서버를 지울까요?"],
      ["{name:을를} 지울까요?", "prod", "prod을(를) 지울까요?"],
      ["{name : 으로 } 옮깁니다", "세션", "세션으로 옮깁니다"],
      ['"{name}"{name:은는!} 없습니다', "서울", '"서울"은 없습니다'],
      ["{name:이가!}", "키", "가"],
      ["{name:이가 ! }", "파일", "이"],
    ])("%s with %s", (text, name, expected) => {
      expect(render(text, { name }, "ko").text).toBe(expected);
    });

    it("writes a missing argument back with its particle and bang", () => {
      expect(render("{ a :을를} {b:은는!}", {}, "ko").text).toBe("{a:을를} {b:은는!}");
    });
  });

  describe("plurals", () => {
    const lines = "{name} screen, {n, plural, one {# line} other {# lines}}";
    it.each([
      ["1", "1 line"],
      ["1.0", "1 line"],
      [1, "1 line"],
      [" 2 ", "2 lines"],
      ["", "0 lines"],
      ["0x10", "16 lines"],
      [1234, "1,234 lines"],
      ["abc", "{n}"],
      ["inf", "{n}"],
      [Infinity, "{n}"],
      [undefined, "{n}"],
    ])("n = %j", (n, tail) => {
      expect(render(lines, { name: "app", n }).text).toBe(`app screen, ${tail}`);
    });

    it("uses the other category for every count in Korean", () => {
      expect(render(lines, { name: "app", n: 1 }, "ko").text).toBe("app screen, 1 lines");
    });

    it.each([
      ["{n, plural, =1 {exactly} one {one} other {many}}", 1, "exactly"],
      ["{n, plural, =01 {lead} one {one} other {many}}", 1, "one"],
      ["{n, plural, =0 {none} other {#}}", -0, "none"],
      ["{n, plural, one {a} other {b} one {c}}", 1, "c"],
      ["{n,plural,other{x}}", 2, "x"],
      ["{n, plural,\n  one {a}\n  other {b}\n}", 2, "b"],
      ["{n, plural, other {<b>#</b> of {m, plural, one {# inner} other {# inners}}}}", 5, "5 of 1 inner"],
    ])("%s with %j", (text, n, expected) => {
      expect(render(text, { n, m: 1 }).text).toBe(expected);
    });

    it("keeps a repeated option at its first position", () => {
      const [node] = parseMessage("{n, plural, one {a} other {b} one {c}}");
      expect(node?.t === "plural" && Object.keys(node.branches)).toEqual(["one", "other"]);
    });

    it("does not skip U+0085 between options, unlike the back end", () => {
      expect(render("{n, plural,\u0085other {x}}", { n: 1 }).text).toBe("{n, plural,\u0085other {x}}");
    });
  });

  describe("tags", () => {
    it("renders tags as parts and keeps only their contents in plain text", () => {
      const out = render("This provider has no key yet. <link>Add a key in <b>Settings</b></link>");
      expect(out.parts).toEqual([
        "This provider has no key yet. ",
        { tag: "link", children: ["Add a key in ", { tag: "b", children: ["Settings"] }] },
      ]);
      expect(out.text).toBe("This provider has no key yet. Add a key in Settings");
    });

    it("prints the count inside a tag inside a plural", () => {
      expect(render("{n, plural, other {<kbd>#</kbd> keys}}", { n: 2000 }).parts).toEqual([
        { tag: "kbd", children: ["2,000"] },
        " keys",
      ]);
    });

    it("merges the literal text of an unclosed tag with what follows", () => {
      expect(render("a <code>b {x} c", { x: "X" }).parts).toEqual(["a <code>b X c"]);
    });
  });

  it("warns once per language, key and name about a missing argument", () => {
    const warn = vi.fn();
    const i18n = createI18n({
      catalogs: { en: { k: "{a} {a} {n, plural, other {#}}" }, ko: { k: "{a}" } },
      languages: LANGUAGES,
      dev: false,
      formatNumber: String,
      warn,
    });
    expect(i18n.t("en", "k")).toBe("{a} {a} {n}");
    i18n.t("en", "k");
    i18n.t("ko", "k");
    expect(warn.mock.calls).toEqual([
      ["i18n: k: missing parameter {a}"],
      ["i18n: k: missing parameter {n}"],
      ["i18n: k: missing parameter {a}"],
    ]);
  });

  it("caches parsed texts and empties the cache once it is full", () => {
    const first = parseMessage("cached {x}");
    expect(parseMessage("cached {x}")).toBe(first);
    for (let i = 0; i < 20000; i++) parseMessage(`filler ${i}`);
    expect(parseMessage("cached {x}")).not.toBe(first);
    expect(parseMessage("cached {x}")).toEqual(first);
  });
});
