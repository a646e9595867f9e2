/** Character and number rules shared by the editor's checks; they mirror the catalogue store's. */

const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

/** U+0000 to U+001F and U+007F to U+009F. */
export function hasControl(text: string): boolean {
  return /[\u0000-\u001f\u007f-\u009f]/.test(text);
}

/** The Unicode White_Space set the store trims rule texts with (U+0085 included, U+FEFF not). */
const UNICODE_WS = "\\u0009-\\u000d\\u0020\\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000";
const UNICODE_WS_ANY = new RegExp(`[${UNICODE_WS}]`);
const UNICODE_WS_EDGES = new RegExp(`^[${UNICODE_WS}]+|[${UNICODE_WS}]+$`, "g");

export function hasUnicodeSpace(text: string): boolean {
  return UNICODE_WS_ANY.test(text);
}

export function unicodeTrim(text: string): string {
  return text.replace(UNICODE_WS_EDGES, "");
}

/** A finite number without a fractional part. */
export function isWhole(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value);
}

export function wholeIn(value: unknown, min: number, max: number): value is number {
  return isWhole(value) && value >= min && value <= max;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** JSON text with object keys sorted, so that two records compare by content. */
export function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (isRecord(value)) {
    const keys = Object.keys(value).filter((k) => value[k] !== undefined).sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(",")}}`;
  }
  return JSON.stringify(value) ?? "null";
}

/** A random version-4 UUID (the window's origin is a secure context). */
export function newUuid(): string {
  return crypto.randomUUID();
}
