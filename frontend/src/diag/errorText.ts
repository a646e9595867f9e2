/** A thrown value as the texts a report carries. */
export interface Described {
  readonly message: string;
  /** Absent when the value has no stack. */
  readonly stack?: string;
}

function plainText(value: unknown): string {
  try {
    const json = JSON.stringify(value);
    if (typeof json === "string") return json;
  } catch {
    // Cycles and BigInts fall through to the plain conversion.
  }
  try {
    return String(value);
  } catch {
    // An object without a prototype has no conversion at all.
    return "";
  }
}

/** An error gives its message (its name when the message is empty) and stack; a text itself; anything else its JSON text. */
export function describeThrown(value: unknown): Described {
  if (value instanceof Error) {
    const message = value.message !== "" ? value.message : value.name;
    const stack = typeof value.stack === "string" && value.stack !== "" ? value.stack : undefined;
    return stack === undefined ? { message } : { message, stack };
  }
  if (typeof value === "string") return { message: value };
  return { message: plainText(value) };
}

/** One argument of a console error call as text: an error reads "Name: message". */
export function consoleArgText(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === "string") return value;
  return plainText(value);
}

/** The thrown value itself when it is an error, else a new error carrying its message text. */
export function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(describeThrown(value).message);
}

/** The first `limit` UTF-16 code units, without leaving half a surrogate pair at the end. */
export function cutUnits(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const cut = text.slice(0, limit);
  const last = cut.charCodeAt(cut.length - 1);
  return last >= 0xd800 && last <= 0xdbff ? cut.slice(0, -1) : cut;
}

/** Texts joined by a line feed, empty ones left out. */
export function joinStacks(...parts: readonly (string | null | undefined)[]): string {
  return parts.filter((p): p is string => typeof p === "string" && p !== "").join("\n");
}
