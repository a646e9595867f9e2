import { describe, expect, it } from "vitest";
import { cutPoints, PIECE_AT, rowsOf, textOffset } from "./outputCuts";

const pieces = (text: string, cuts: number[]) => [0, ...cuts].map((at, i) => text.slice(at, cuts[i] ?? text.length));

describe("cutPoints", () => {
  it("cuts after the first line end once a piece holds enough, never at the text's end", () => {
    const text = "ab\ncd\nef\ngh\n";
    expect(pieces(text, cutPoints(text, 0, 4))).toEqual(["ab\ncd\n", "ef\ngh\n"]);
    // A line end at the very end waits for what follows it.
    expect(cutPoints("abcd\n", 0, 2)).toEqual([]);
    expect(cutPoints("", 80)).toEqual([]);
  });

  it("cuts a long line of letters and digits only where its rows end, counted from the line's start", () => {
    const text = "head\n" + "a".repeat(100) + "\nx";
    const cuts = cutPoints(text, 7, 20);
    expect(cuts).toEqual([5 + 21, 5 + 42, 5 + 63, 5 + 84]);
    // A line end before the next row's end is the cut.
    expect(cutPoints("a".repeat(17) + "\nbb", 10, 15)).toEqual([18]);
    expect(pieces(text, cuts).join("")).toBe(text);
  });

  it("leaves a long line whole from its first character that may wrap early, and all of it while the row width is unknown", () => {
    const cases: [string, string, number, number[]][] = [
      ["a space", "a".repeat(30) + " " + "a".repeat(60), 5, [10, 20]],
      ["a sign that does not break before it", "a".repeat(24) + ")" + "a".repeat(60), 6, [12]],
      ["a wide character", "가".repeat(60), 5, []],
      ["no row width", "a".repeat(200), 0, []],
    ];
    for (const [what, text, rowChars, want] of cases) expect(cutPoints(text, rowChars, 10), what).toEqual(want);
  });

  it("keeps every cut as the text grows, in any steps", () => {
    const whole = Array.from({ length: 40 }, (_, i) => (i % 7 === 3 ? "z".repeat(300) : `line ${i} ${"b".repeat(i * 3)}`)).join("\n");
    const final = cutPoints(whole, 13, 64);
    let last: number[] = [];
    for (let end = 1; end <= whole.length; end += 1 + (end % 17)) {
      const now = cutPoints(whole.slice(0, end), 13, 64);
      expect(now.slice(0, last.length)).toEqual(last);
      expect(final.slice(0, now.length)).toEqual(now);
      last = now;
    }
  });
});

describe("rowsOf", () => {
  it("counts each line's rows, an empty line as one, and no row after a final line end", () => {
    expect(rowsOf("abc\n\n" + "x".repeat(25) + "\n", 10)).toBe(1 + 1 + 3);
    expect(rowsOf("abc\ndef", 0)).toBe(2);
  });
});

describe("textOffset", () => {
  const box = () => {
    const pre = document.createElement("pre");
    for (const [at, text] of [[0, "one\n"], [4, "two\n"], [8, "three"]] as const) {
      const piece = document.createElement("span");
      piece.setAttribute(PIECE_AT, String(at));
      piece.textContent = text;
      pre.appendChild(piece);
    }
    return pre;
  };

  it("maps each kind of selection end to the whole text's offset, and a spot elsewhere to none", () => {
    const pre = box();
    const [first, second, third] = [...pre.children];
    expect(textOffset(pre, 13, second.firstChild!, 2)).toBe(6);
    expect(textOffset(pre, 13, third.firstChild!, 5)).toBe(13);
    expect(textOffset(pre, 13, first, 0)).toBe(0);
    expect(textOffset(pre, 13, second, 1)).toBe(8);
    expect(textOffset(pre, 13, pre, 2)).toBe(8);
    expect(textOffset(pre, 13, pre, 3)).toBe(13);
    expect(textOffset(pre, 13, document.createTextNode("x"), 0)).toBeNull();
    const text = "one\ntwo\nthree";
    expect(text.slice(textOffset(pre, 13, first.firstChild!, 1)!, textOffset(pre, 13, third.firstChild!, 2)!)).toBe("ne\ntwo\nth");
  });
});
