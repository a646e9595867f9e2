import { setDisplayLanguage } from "../format";
import { catalogs } from "./catalog";
import { DEFAULT_LANGUAGE, INVALID_LANGUAGE, LANGUAGES, type LanguageInfo } from "./languages";
import type { MessageArgs, Parts } from "./render";
import { createI18n } from "./runtime";

// Shipped builds hide development languages and show missing keys bare.
const PRODUCTION: boolean = import.meta.env.PROD;

let current = DEFAULT_LANGUAGE;
const listeners = new Set<(code: string) => void>();
let numberFormatter: (n: number) => string = (n) => String(n);

const runtime = createI18n({
  catalogs,
  languages: LANGUAGES,
  dev: !PRODUCTION,
  formatNumber: (n) => numberFormatter(n),
});

/** The languages the picker may offer. */
export function selectableLanguages(): readonly LanguageInfo[] {
  return PRODUCTION ? LANGUAGES.filter((l) => l.status !== "dev") : LANGUAGES;
}

/** The value when it names a selectable language, else "en". */
export function normalizeLanguage(value: unknown): string {
  return typeof value === "string" && selectableLanguages().some((l) => l.code === value)
    ? value
    : INVALID_LANGUAGE;
}

export function currentLanguage(): string {
  return current;
}

/** Makes the normalised code current and tells the listeners when it changed. */
export function setLanguage(code: unknown): string {
  const next = normalizeLanguage(code);
  if (next !== current) {
    current = next;
    for (const listener of [...listeners]) listener(next);
  }
  return next;
}

/** Sets the language for messages, display formats and the document. */
export function applyLanguage(code: unknown): string {
  const applied = setLanguage(code);
  setDisplayLanguage(applied === "ko" ? "ko" : "en");
  try {
    document.documentElement.lang = applied;
  } catch {
    // No document (or a read-only one): the attribute only helps screen readers.
  }
  return applied;
}

export function onLanguageChange(listener: (code: string) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Runs the function with the language temporarily switched, without telling listeners. */
export function withLanguage<T>(code: unknown, fn: () => T): T {
  const saved = current;
  current = normalizeLanguage(code);
  try {
    return fn();
  } finally {
    current = saved;
  }
}

export function translate(key: string, args?: MessageArgs): string {
  return runtime.t(current, key, args);
}

/** A text in a fixed language, such as a Korean copy whatever the interface shows. */
export function translateIn(language: string, key: string, args?: MessageArgs): string {
  return runtime.t(language, key, args);
}

export function translateParts(key: string, args?: MessageArgs): Parts {
  return runtime.parts(current, key, args);
}

/** An object whose properties translate their keys each time they are read. */
export function lazyLabels<T extends Record<string, string>>(keys: T): { readonly [P in keyof T]: string } {
  const labels = {} as { [P in keyof T]: string };
  for (const property of Object.keys(keys) as (keyof T & string)[]) {
    Object.defineProperty(labels, property, {
      enumerable: true,
      get: () => translate(keys[property]),
    });
  }
  return labels;
}

/** Replaces the function that prints plural counts. */
export function setNumberFormatter(format: (n: number) => string): void {
  numberFormatter = format;
}

export function fallbackChain(code: string): readonly string[] {
  return runtime.fallbackChain(code);
}
