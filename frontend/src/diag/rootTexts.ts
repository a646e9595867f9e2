/* The texts of the root error panel, which must show even when the message catalogue is broken. */

export type RootText = "title" | "reload" | "export" | "saved";

const KEYS: Readonly<Record<RootText, string>> = {
  title: "diag.boundary.title",
  reload: "diag.root.reload",
  export: "diag.crash.export",
  saved: "diag.root.saved",
};

const BUILT_IN: Readonly<Record<"ko" | "en", Readonly<Record<RootText, string>>>> = {
  ko: { title: "이 화면에서 오류가 났습니다", reload: "다시 불러오기", export: "진단 정보 내보내기", saved: "저장했습니다" },
  en: { title: "This screen ran into an error", reload: "Reload", export: "Export diagnostic info", saved: "Saved" },
};

export type Lookup = (key: string, args?: Record<string, string>) => string;

/** The built-in texts' language: Korean when the browser's language starts with "ko". */
export function builtInLanguage(browserLanguage: string | undefined | null): "ko" | "en" {
  return (browserLanguage || "en").toLowerCase().startsWith("ko") ? "ko" : "en";
}

/** A panel text from the catalogue, or the built-in one when the catalogue throws or has none. */
export function rootText(which: RootText, lookup: Lookup, browserLanguage: string | undefined | null): string {
  const key = KEYS[which];
  let text: unknown;
  try {
    text = which === "saved" ? lookup(key, { path: "" }) : lookup(key);
  } catch {
    text = undefined;
  }
  if (typeof text === "string" && text !== "" && text !== key) {
    // The saved text ends in its path: requested with an empty one, the colon before it goes too.
    const shown = which === "saved" ? text.replace(/[:：]\s*$/u, "") : text;
    if (shown !== "") return shown;
  }
  return BUILT_IN[builtInLanguage(browserLanguage)][which];
}
