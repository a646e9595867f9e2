import { PSEUDO_LANGUAGE, type LanguageInfo } from "./languages";
import { parseMessage, type MessageNode } from "./parse";
import { pseudoNodes, writeMessage } from "./pseudo";
import { partsToText, renderParts, type MessageArgs, type Parts } from "./render";

/** One flat table of message texts per language code. */
export type Catalogs = Readonly<Record<string, Readonly<Record<string, string>>>>;

export interface I18nOptions {
  readonly catalogs: Catalogs;
  readonly languages: readonly LanguageInfo[];
  /** Development build: missing keys are flagged and warned about. */
  readonly dev: boolean;
  readonly formatNumber: (n: number) => string;
  readonly warn?: (message: string) => void;
}

export interface Found {
  readonly text: string;
  /** The language whose table held the text. */
  readonly from: string;
}

export interface I18n {
  lookup(language: string, key: string): Found | undefined;
  parts(language: string, key: string, args?: MessageArgs): Parts;
  t(language: string, key: string, args?: MessageArgs): string;
  fallbackChain(code: string): readonly string[];
}

const NO_ARGS: MessageArgs = {};

export function createI18n(options: I18nOptions): I18n {
  const { catalogs, languages, dev, formatNumber } = options;
  const warn = options.warn ?? ((message: string) => console.warn(message));
  const chains = new Map<string, readonly string[]>();
  const pluralRules = new Map<string, Intl.PluralRules>();
  const warned = new Set<string>();

  const warnOnce = (id: string, message: string) => {
    if (warned.has(id)) return;
    warned.add(id);
    warn(message);
  };

  const fallbackChain = (code: string): readonly string[] => {
    const cached = chains.get(code);
    if (cached) return cached;
    const chain = [code];
    let fallback = languages.find((l) => l.code === code)?.fallback ?? null;
    while (fallback !== null && !chain.includes(fallback)) {
      const next = languages.find((l) => l.code === fallback);
      if (next === undefined) break;
      chain.push(next.code);
      fallback = next.fallback;
    }
    for (const last of ["en", "ko"]) if (!chain.includes(last)) chain.push(last);
    chains.set(code, chain);
    return chain;
  };

  const pluralCategoryIn = (language: string) => {
    let rules = pluralRules.get(language);
    if (rules === undefined) {
      try {
        rules = new Intl.PluralRules(language);
      } catch {
        rules = new Intl.PluralRules("en");
      }
      pluralRules.set(language, rules);
    }
    const chosen = rules;
    return (n: number) => chosen.select(n);
  };

  const lookup = (language: string, key: string): Found | undefined => {
    for (const code of fallbackChain(language)) {
      const table = Object.hasOwn(catalogs, code) ? catalogs[code] : undefined;
      const text = table && Object.hasOwn(table, key) ? table[key] : undefined;
      if (typeof text === "string" && text !== "") return { text, from: code };
    }
    return undefined;
  };

  const parts = (language: string, key: string, args: MessageArgs = NO_ARGS): Parts => {
    const found = lookup(language, key);
    if (found === undefined) {
      if (!dev) return [key];
      warnOnce(`key\u0000${language}\u0000${key}`, `i18n: missing key ${key} (${language})`);
      return [`\u27e6${key}\u27e7`];
    }
    let nodes: readonly MessageNode[] = parseMessage(found.text);
    if (language === PSEUDO_LANGUAGE && found.from === "en") {
      nodes = [
        { t: "text", v: "[!! " },
        ...parseMessage(writeMessage(pseudoNodes(nodes))),
        { t: "text", v: " !!]" },
      ];
    }
    return renderParts(nodes, args, {
      formatNumber,
      pluralCategory: pluralCategoryIn(found.from),
      onMissing: (name) =>
        warnOnce(
          `arg\u0000${language}\u0000${key}\u0000${name}`,
          `i18n: ${key}: missing parameter {${name}}`,
        ),
    });
  };

  return {
    lookup,
    parts,
    t: (language, key, args) => partsToText(parts(language, key, args)),
    fallbackChain,
  };
}
