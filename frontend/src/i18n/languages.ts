/** One entry of the interface-language list, as the language picker shows it. */
export interface LanguageInfo {
  readonly code: string;
  /** The language's own name, the label of its choice in the picker. */
  readonly name: string;
  /** "dev" languages are only selectable in development builds. */
  readonly status: "full" | "dev";
  readonly fallback: string | null;
}

/** The same list, in the same order, as the back end's. */
export const LANGUAGES: readonly LanguageInfo[] = [
  { code: "ko", name: "한국어", status: "full", fallback: null },
  { code: "en", name: "English", status: "full", fallback: "ko" },
  { code: "qps", name: "[!! Ƥşḗŭḓǿ !!]", status: "dev", fallback: "en" },
];

export const DEFAULT_LANGUAGE = "ko";
/** What any unknown or unselectable code turns into. */
export const INVALID_LANGUAGE = "en";
export const PSEUDO_LANGUAGE = "qps";
