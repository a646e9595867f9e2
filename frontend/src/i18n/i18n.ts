import { setDisplayLanguage } from "../format";
import { TABLE_LOADERS } from "./catalog";
import { DEFAULT_LANGUAGE, INVALID_LANGUAGE, LANGUAGES, type LanguageInfo } from "./languages";
import type { MessageArgs, Parts } from "./render";
import { createI18n } from "./runtime";

// Shipped builds hide development languages and show missing keys bare.
const PRODUCTION: boolean = import.meta.env.PROD;

let current = DEFAULT_LANGUAGE;
const listeners = new Set<(code: string) => void>();
let numberFormatter: (n: number) => string = (n) => String(n);

// The languages' tables as they arrive; lookups read it each time.
const tables: Record<string, Readonly<Record<string, string>>> = {};
const loading = new Map<string, Promise<void>>();
// The language last asked for, which a table that arrives late must still be for.
let requested: string | null = null;

const runtime = createI18n({
  catalogs: tables,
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

function loadTable(code: string): Promise<void> {
  let promise = loading.get(code);
  if (promise === undefined) {
    const load = TABLE_LOADERS[code];
    promise = load === undefined ? Promise.resolve() : load().then(
      (module) => {
        tables[code] = module.default;
      },
      (error: unknown) => {
        // Its texts show as keys; a later switch tries again.
        loading.delete(code);
        console.warn(`i18n: the ${code} texts did not load: ${String(error)}`);
      },
    );
    loading.set(code, promise);
  }
  return promise;
}

// The table a language's texts come from: its own, or the first it falls back to
// (the pseudo language's English). Every table holds every key, so the others
// in the chain are not needed to show the language.
function sourceTable(code: string): string | undefined {
  return fallbackChain(code).find((c) => Object.hasOwn(TABLE_LOADERS, c));
}

function loaded(code: string): boolean {
  const table = sourceTable(code);
  return table === undefined || Object.hasOwn(tables, table);
}

/** Loads the texts a language shows; resolves once they are in (or failed to load). */
export function loadLanguage(code: string): Promise<void> {
  const table = sourceTable(code);
  return table === undefined || Object.hasOwn(tables, table) ? Promise.resolve() : loadTable(table);
}

/** Loads every language's texts, for the texts shown in a language other than the current one. */
export async function loadAllLanguages(): Promise<void> {
  await Promise.all(Object.keys(TABLE_LOADERS).map(loadTable));
}

// Switches once the language's texts are in, so no view renders keys meanwhile;
// a newer request wins over one whose texts are still loading.
function whenLoaded(code: string, show: () => void): void {
  requested = code;
  if (loaded(code)) {
    show();
    return;
  }
  void loadLanguage(code).then(() => {
    if (requested === code) show();
  });
}

function switchTo(next: string): void {
  if (next === current) return;
  current = next;
  for (const listener of [...listeners]) listener(next);
}

/**
 * Makes the normalised code current, once its texts are loaded, and tells the
 * listeners when it changed.
 */
export function setLanguage(code: unknown): string {
  const next = normalizeLanguage(code);
  whenLoaded(next, () => switchTo(next));
  return next;
}

/** Sets the language for messages, display formats and the document, once its texts are loaded. */
export function applyLanguage(code: unknown): string {
  const applied = normalizeLanguage(code);
  whenLoaded(applied, () => {
    switchTo(applied);
    setDisplayLanguage(applied === "ko" ? "ko" : "en");
    try {
      document.documentElement.lang = applied;
    } catch {
      // No document (or a read-only one): the attribute only helps screen readers.
    }
  });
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
