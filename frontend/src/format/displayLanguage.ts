/** Korean forms for Korean, English forms for every other interface language. */
export type DisplayLanguage = "ko" | "en";

let current: DisplayLanguage = "ko";

export function setDisplayLanguage(code: string): void {
  current = code === "ko" ? "ko" : "en";
}

export function displayLanguage(): DisplayLanguage {
  return current;
}

/** Locale tag for the platform's number and date formatting. */
export function localeTag(): string {
  return current === "ko" ? "ko-KR" : "en-US";
}

export type Unit = "seconds" | "minutes" | "hours" | "days";

const UNIT_WORDS: Record<DisplayLanguage, Record<Unit, string>> = {
  ko: { seconds: "초", minutes: "분", hours: "시간", days: "일" },
  en: { seconds: "s", minutes: "min", hours: "h", days: "d" },
};

/** "5초" in Korean, "5 s" in English. */
export function withUnit(value: number | string, unit: Unit): string {
  const word = UNIT_WORDS[current][unit];
  return current === "ko" ? `${value}${word}` : `${value} ${word}`;
}
