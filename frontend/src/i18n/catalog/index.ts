import type { Catalogs } from "../runtime";
import { common } from "./common";
import { diag } from "./diag";
import type { Family } from "./family";

/** Key families, merged in this order; no key is in two families. */
export const FAMILIES: Readonly<Record<string, Family>> = { common, diag };

function merged(language: keyof Family): Readonly<Record<string, string>> {
  return Object.assign({}, ...Object.values(FAMILIES).map((family) => family[language]));
}

export const catalogs: Catalogs = { ko: merged("ko"), en: merged("en") };
