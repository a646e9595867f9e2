import { fmtNumber } from "../format";
import { applyLanguage, loadLanguage, normalizeLanguage, setNumberFormatter } from "./i18n";
import { DEFAULT_LANGUAGE } from "./languages";

/** Local-storage key of the language the page renders first, before the settings arrive. */
export const LANGUAGE_STORAGE_KEY = "varnhelm.language";

// Local storage may be missing or refuse access; the language then is simply
// not remembered.
function readStored(): string | null {
  try {
    return window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
  } catch {
    return null;
  }
}

function store(code: string): void {
  try {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, code);
  } catch {
    // Not remembered: the next start renders its first view in Korean.
  }
}

/**
 * Runs before the first view renders: counts get grouping separators and the
 * stored language (or Korean) is applied. Resolves with the language once its
 * texts are loaded.
 */
export async function startI18n(): Promise<string> {
  setNumberFormatter(fmtNumber);
  const code = applyLanguage(readStored() ?? DEFAULT_LANGUAGE);
  await loadLanguage(code);
  return code;
}

/**
 * The language an interface-language setting stands for: Korean when unset,
 * "system" follows the system language the back end reports.
 */
export function resolveInterfaceLanguage(setting: unknown, systemLanguage: unknown): string {
  if (setting === undefined || setting === null) return DEFAULT_LANGUAGE;
  if (setting === "system") return systemLanguage === "ko" ? "ko" : "en";
  return normalizeLanguage(setting);
}

/** Applies the settings' language once they are loaded or changed, and remembers it. */
export function applySettingsLanguage(setting: unknown, systemLanguage: unknown): string {
  const applied = applyLanguage(resolveInterfaceLanguage(setting, systemLanguage));
  store(applied);
  return applied;
}
