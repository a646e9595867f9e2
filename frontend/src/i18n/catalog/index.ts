/*
 * Every file beside this one is a key family: "<word>.ts" exports `<word>`, and
 * each of its keys begins with that word. Areas add a family by adding a file.
 * The build merges the families' texts into one table per language, in file
 * name order, and each table is a chunk of its own.
 */
type Table = Readonly<Record<string, string>>;

export const TABLE_LOADERS: Readonly<Record<string, () => Promise<{ readonly default: Table }>>> = {
  ko: () => import("virtual:i18n-catalog/ko"),
  en: () => import("virtual:i18n-catalog/en"),
};
