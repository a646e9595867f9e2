import { localeTag } from "./displayLanguage";

const formats = new Map<string, Intl.NumberFormat>();

/** The number with the display locale's grouping separators. */
export function fmtNumber(n: number): string {
  const tag = localeTag();
  let format = formats.get(tag);
  if (format === undefined) {
    format = new Intl.NumberFormat(tag);
    formats.set(tag, format);
  }
  return format.format(n);
}

/** Short counts: 1.5M, 12.3k, 250k, 999. */
export function fmtCompact(n: number): string {
  if (n >= 1e6) return `${(n / 1e6).toFixed(1)}M`;
  if (n >= 1000) return `${(n / 1000).toFixed(n >= 100000 ? 0 : 1)}k`;
  return String(n);
}
