import type { Catalogs } from "../runtime";
import { backup } from "./backup";
import { common } from "./common";
import { diag } from "./diag";
import { guard } from "./guard";
import { sftp } from "./sftp";
import { settings } from "./settings";
import { shell } from "./shell";
import { tabs } from "./tabs";
import { tunnel } from "./tunnel";
import type { Family } from "./family";

/** Key families, merged in this order; no key is in two families. */
export const FAMILIES: Readonly<Record<string, Family>> = { backup, common, diag, guard, settings, shell, sftp, tabs, tunnel };

function merged(language: keyof Family): Readonly<Record<string, string>> {
  return Object.assign({}, ...Object.values(FAMILIES).map((family) => family[language]));
}

export const catalogs: Catalogs = { ko: merged("ko"), en: merged("en") };
