import { controlCount, joinLines, pastePlan, stripPasteMarkers, symbolLines, withoutTrailingBreak, withSendEol, type PasteSettings } from "./paste";

const base: PasteSettings = { pasteConfirm: "prod", pasteLargeBytes: 5120, pasteNormalizeNewlines: true, pasteTrim: false };

describe("paste plan", () => {
  it("removes nested bracketed-paste markers so a paste cannot leave paste mode", () => {
    expect(stripPasteMarkers("a\x1b[20\x1b[201~1~rm -rf /\x1b[200~b")).toBe("arm -rf /b");
    expect(pastePlan("\x1b[200~\x1b[201~", base, true)).toBeNull();
  });

  it.each([
    ["prod", "a\nb", true, true],
    ["prod", "a\nb", false, false],
    ["always", "a\nb", false, true],
    ["off", "a\nb", true, false],
    ["always", "one line", false, false],
  ] as const)("with pasteConfirm %s, %j on production=%s asks: %s", (pasteConfirm, text, prod, asks) => {
    expect(pastePlan(text, { ...base, pasteConfirm }, prod)!.needsDialog).toBe(asks);
  });

  it("asks for a single large line at the byte threshold only", () => {
    const big = pastePlan("x".repeat(6000), base, true)!;
    expect(big).toMatchObject({ multiLine: false, large: true, needsDialog: true, lineCount: 1 });
    expect(pastePlan("x".repeat(4000), base, true)!.needsDialog).toBe(false);
    expect(pastePlan("é".repeat(2560), base, false)!.large).toBe(true);
    expect(pastePlan("x".repeat(6000), { ...base, pasteLargeBytes: 0 }, true)!.large).toBe(false);
  });

  it("counts source endings and picks the send ending", () => {
    const mixed = "a\r\nb\r\nc\nd";
    expect(pastePlan(mixed, base, false)).toMatchObject({ text: "a\rb\rc\rd", sourceEols: { crlf: 2, lf: 1, cr: 0 }, sendEol: "\r", lineCount: 4 });
    const raw = { ...base, pasteNormalizeNewlines: false };
    expect(pastePlan(mixed, raw, false)!.sendEol).toBe("\r\n");
    expect(pastePlan("a\rb\rc\nd", raw, false)!.sendEol).toBe("\r");
    expect(pastePlan("a\nb\rc\nd", raw, false)!.sendEol).toBe("\n");
    expect(pastePlan("a\nb\n", raw, false)!.lineCount).toBe(2);
  });

  it("trims when asked and shows control characters as pictures in the preview", () => {
    const plan = pastePlan("  ls\x07\n", { ...base, pasteTrim: true }, false)!;
    expect(plan.text).toBe("ls\x07");
    expect(plan.preview).toEqual(["ls\u2407"]);
  });

  it("gives the dialog's symbols view, edits and send ending", () => {
    expect(symbolLines("a\x1b[0m\r\nb\tc\n")).toEqual({ lines: [{ text: "a\u241b[0m", eol: "CRLF" }, { text: "b\u2409c", eol: "LF" }], more: 0 });
    expect(symbolLines("x\n".repeat(2003)).more).toBe(3);
    expect(controlCount("a\tb\r\n\x1b\x7f")).toBe(2);
    expect(joinLines("a\r\rb\n")).toBe("a b");
    expect(withoutTrailingBreak("a\nb\r\n")).toBe("a\nb");
    expect(withSendEol("a\nb\r\nc", "\r")).toBe("a\rb\rc");
  });
});
