import { startI18n } from "./i18n";

/**
 * The page's language, begun by the first module the page evaluates, so its
 * texts are fetched while the remaining modules evaluate.
 */
export const languageStarted: Promise<string> = startI18n();
