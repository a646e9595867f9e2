import { finalSound, josa, JOSA_PAIRS, type JosaPair } from "./josa";

const all = (text: string) => JOSA_PAIRS.map((pair: JosaPair) => josa(text, pair));

describe("josa", () => {
  // Columns follow JOSA_PAIRS: 은는, 이가, 을를, 와과, 으로.
  it.each([
    ["서버", "vowel", ["는", "가", "를", "와", "로"]],
    ["서울", "final ㄹ", ["은", "이", "을", "과", "로"]],
    ["세션", "final ㄴ", ["은", "이", "을", "과", "으로"]],
    ["prod", "Latin letter", ["은(는)", "이(가)", "을(를)", "와(과)", "(으)로"]],
    ["", "empty value", ["은(는)", "이(가)", "을(를)", "와(과)", "(으)로"]],
    [" \t\u3000", "only white space", ["은(는)", "이(가)", "을(를)", "와(과)", "(으)로"]],
  ])("after %s (%s)", (text, _why, expected) => {
    expect(all(text)).toEqual(expected);
  });

  it.each([
    ["1", "rieul"], ["7", "rieul"], ["8", "rieul"],
    ["0", "other"], ["3", "other"], ["6", "other"],
    ["2", "none"], ["4", "none"], ["5", "none"], ["9", "none"],
  ])("reads the digit %s by its Korean name (%s)", (digit, sound) => {
    expect(finalSound(`서버${digit}`)).toBe(sound);
    expect(josa(digit, "을를")).toBe(sound === "none" ? "를" : "을");
    expect(josa(digit, "으로")).toBe(sound === "other" ? "으로" : "로");
  });

  it.each([
    ["서버 (prod)", "none", "a note after a syllable is dropped"],
    ["web (prod)", "unknown", "after a Latin name the note stays; d inside decides"],
    ["서버 (운영)", "none", "a Hangul note is dropped too"],
    ["버전 2 (beta)", "none", "a note after a digit is dropped"],
    ["\"서울\" ", "rieul", "closing quote and space are skipped"],
    ["「세션」", "other", "corner brackets count as quotes"],
    ["서버)", "none", "a ) without ( is skipped like a bracket"],
    ["[세션]", "other", "closing square bracket"],
    ["서\n버 (서울)", "rieul", "a line break in the head keeps the note, whose 울 decides"],
    ["서버 (a(b)", "unknown", "the last ( opens the note, so the head ends in a"],
    ["(서울)", "rieul", "an empty head keeps the whole text"],
    ["서버 (a)b)", "unknown", "a ) inside the note keeps the text; b decides"],
    ["파일😀", "unknown", "a character outside the basic plane"],
    ["값\u00a0", "other", "no-break space is white space"],
  ])("%s → %s (%s)", (text, sound) => {
    expect(finalSound(text)).toBe(sound);
  });
});
