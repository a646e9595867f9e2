/** The particle pairs as message texts write them after a placeholder. */
export const JOSA_PAIRS = ["은는", "이가", "을를", "와과", "으로"] as const;
export type JosaPair = (typeof JOSA_PAIRS)[number];

/**
 * Final sound of a word: "none" after a vowel, "rieul" after a final ㄹ,
 * "other" after any other final consonant, "unknown" when it cannot be told
 * (Latin letters, symbols, empty values).
 */
export type FinalSound = "none" | "rieul" | "other" | "unknown";

const FORMS: Record<JosaPair, Record<FinalSound, string>> = {
  은는: { other: "은", rieul: "은", none: "는", unknown: "은(는)" },
  이가: { other: "이", rieul: "이", none: "가", unknown: "이(가)" },
  을를: { other: "을", rieul: "을", none: "를", unknown: "을(를)" },
  와과: { other: "과", rieul: "과", none: "와", unknown: "와(과)" },
  으로: { other: "으로", rieul: "로", none: "로", unknown: "(으)로" },
};

// Sino-Korean readings of the digits 0-9: 영 일 이 삼 사 오 육 칠 팔 구.
const DIGIT_SOUNDS: readonly FinalSound[] = [
  "other", "rieul", "none", "other", "none", "none", "other", "rieul", "rieul", "none",
];

const SPACES = new Set([
  0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
  0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f,
  0x3000, 0xfeff,
]);
const CLOSING_QUOTES = new Set([
  0x22, 0x27, 0xbb, 0x2019, 0x201d, 0x203a, 0x3009, 0x300b, 0x300d, 0x300f,
]);
const CLOSING_BRACKETS = new Set([0x29, 0x5d, 0xff09, 0xff3d]);
const LINE_BREAK = /[\n\r\u2028\u2029]/;

const isSpace = (unit: number) => SPACES.has(unit);
const isHangulSyllable = (unit: number) => unit >= 0xac00 && unit <= 0xd7a3;
const isDigit = (unit: number) => unit >= 0x30 && unit <= 0x39;
const isTrailing = (unit: number) =>
  SPACES.has(unit) || CLOSING_QUOTES.has(unit) || CLOSING_BRACKETS.has(unit);

function trimEnd(text: string, drop: (unit: number) => boolean): string {
  let end = text.length;
  while (end > 0 && drop(text.charCodeAt(end - 1))) end--;
  return text.slice(0, end);
}

/**
 * Reads the final sound of a value, ignoring trailing quotes, closing brackets
 * and a parenthesised note after a Hangul syllable or digit ("서버 (prod)" is
 * judged by 버). The last UTF-16 unit decides.
 */
export function finalSound(text: string): FinalSound {
  let s = trimEnd(text, (u) => isSpace(u) || CLOSING_QUOTES.has(u));
  if (s.endsWith(")")) {
    const open = s.lastIndexOf("(");
    if (open >= 0) {
      const head = trimEnd(s.slice(0, open), isSpace);
      const inner = s.slice(open + 1, s.length - 1);
      const last = head.charCodeAt(head.length - 1);
      if (
        head !== "" &&
        (isHangulSyllable(last) || isDigit(last)) &&
        !LINE_BREAK.test(head) &&
        !inner.includes(")")
      ) {
        s = head;
      }
    }
  }
  s = trimEnd(s, isTrailing);
  if (s === "") return "unknown";
  const last = s.charCodeAt(s.length - 1);
  if (isHangulSyllable(last)) {
    const final = (last - 0xac00) % 28;
    return final === 0 ? "none" : final === 8 ? "rieul" : "other";
  }
  if (isDigit(last)) return DIGIT_SOUNDS[last - 0x30];
  return "unknown";
}

/** The particle of the pair that suits the value. */
export function josa(text: string, pair: JosaPair): string {
  return FORMS[pair][finalSound(text)];
}
