import { parseInline, parseMarkdown, safeHref } from "./markdown";

describe("answer Markdown subset", () => {
  it("splits fences, headings, lists and paragraphs, numbering code blocks", () => {
    const blocks = parseMarkdown("# Title\r\nsome *text*\nmore\n\n- a\n- b\n1. one\n2) two\n```bash extra\nls -l\n```\n~~~\nunclosed\n````");
    expect(blocks.map((b) => b.kind)).toEqual(["heading", "paragraph", "list", "list", "code", "code"]);
    expect(blocks[0]).toMatchObject({ level: 3 });
    expect(blocks[2]).toMatchObject({ ordered: false, items: [[{ kind: "text", text: "a" }], [{ kind: "text", text: "b" }]] });
    expect(blocks[3]).toMatchObject({ ordered: true });
    expect(blocks[4]).toEqual({ kind: "code", lang: "bash", text: "ls -l", closed: true, index: 0 });
    // A closing fence must use the same character: the tilde block runs to the end.
    expect(blocks[5]).toEqual({ kind: "code", lang: "", text: "unclosed\n````", closed: false, index: 1 });
  });

  it("gives four hashes level 6 and leaves five as a paragraph", () => {
    expect(parseMarkdown("#### four")[0]).toMatchObject({ kind: "heading", level: 6 });
    expect(parseMarkdown("##### five")[0]).toMatchObject({ kind: "paragraph" });
  });

  it("reads code, strong, emphasis and keeps images and raw markup as text", () => {
    expect(parseInline("run `ls` **now** *gently* ![x](https://a/b.png) <b>hi</b>")).toEqual([
      { kind: "text", text: "run " }, { kind: "code", text: "ls" }, { kind: "text", text: " " },
      { kind: "strong", text: "now" }, { kind: "text", text: " " }, { kind: "em", text: "gently" },
      { kind: "text", text: " ![x](https://a/b.png) <b>hi</b>" },
    ]);
  });

  it.each([
    ["[docs](https://example.org/a \"Title\")", { kind: "link", text: "docs", href: "https://example.org/a" }],
    ["[mail](mailto:a@example.org)", { kind: "link", text: "mail", href: "mailto:a@example.org" }],
    ["[x](javascript:alert(1))", { kind: "text", text: "[x](javascript:alert(1))" }],
    ["[x](file:///etc/passwd)", { kind: "text", text: "[x](file:///etc/passwd)" }],
    ["[x](relative/path)", { kind: "text", text: "[x](relative/path)" }],
  ])("link %s", (source, first) => {
    expect(parseInline(source)[0]).toEqual(first);
  });

  it("reads a table after a paragraph line, its alignments, escaped pipes and ragged rows", () => {
    const blocks = parseMarkdown([
      "Disk use:",
      "| host | use | note |",
      "|:-----|----:|:----:|",
      "| web | 91% | `a\\|b` |",
      "db | 40%",
      "",
      "after",
    ].join("\n"));
    const text = (cell: readonly { text: string }[]) => cell.map((p) => p.text).join("");
    expect(blocks.map((b) => b.kind)).toEqual(["paragraph", "table", "paragraph"]);
    const table = blocks[1] as Extract<(typeof blocks)[number], { kind: "table" }>;
    expect(table.align).toEqual(["left", "right", "center"]);
    expect(table.header.map(text)).toEqual(["host", "use", "note"]);
    expect(table.rows.map((r) => r.map(text))).toEqual([["web", "91%", "a|b"], ["db", "40%", ""]]);
  });

  it.each([
    ["a pipe line without a delimiter row", "a | b\nc | d"],
    ["a delimiter row of other width", "| a | b |\n| --- |"],
    ["a rule of dashes under a pipe line", "a | b\n---"],
  ])("leaves %s as a paragraph", (_, source) => {
    expect(parseMarkdown(source).map((b) => b.kind)).toEqual(["paragraph"]);
  });

  it("refuses addresses with blanks or controls", () => {
    expect(safeHref("https://a.example/ b")).toBeNull();
    expect(safeHref("https://a.example/\u0007")).toBeNull();
    expect(safeHref("http://a.example/")).toBe("http://a.example/");
  });
});
