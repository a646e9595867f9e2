export {
  applyLanguage, currentLanguage, fallbackChain, lazyLabels, loadAllLanguages, loadLanguage, normalizeLanguage,
  onLanguageChange, selectableLanguages, setLanguage, setNumberFormatter, translate, translateIn, translateParts,
  withLanguage,
} from "./i18n";
export { josa, finalSound, JOSA_PAIRS } from "./josa";
export type { FinalSound, JosaPair } from "./josa";
export { DEFAULT_LANGUAGE, INVALID_LANGUAGE, LANGUAGES, PSEUDO_LANGUAGE } from "./languages";
export type { LanguageInfo } from "./languages";
export { parseMessage } from "./parse";
export type { MessageNode, TagName } from "./parse";
export type { MessageArgs, Part, Parts, TagPart } from "./render";
export { richNodes, tRich, useI18n } from "./react";
export type { I18nBinding, TagMap } from "./react";
export { applySettingsLanguage, LANGUAGE_STORAGE_KEY, resolveInterfaceLanguage, startI18n } from "./storage";
export { createI18n } from "./runtime";
export type { Catalogs, Found, I18n, I18nOptions } from "./runtime";
