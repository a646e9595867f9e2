/*
 * The target filter: a small boolean language over a server's tags,
 * environment grade, name, host and group path
 * ("env=prod AND (role=web OR tag:api)", "NOT name~db").
 */

export interface FilterSubject {
  readonly tags: readonly string[];
  readonly environment: string | null;
  readonly name: string;
  readonly host: string;
  readonly groupPath: string;
}

export interface FilterError {
  readonly key: string;
  readonly args?: Readonly<Record<string, string>>;
}

export type FilterResult =
  | { readonly ok: true; readonly test: (s: FilterSubject) => boolean }
  | { readonly ok: false; readonly error: FilterError };

type Test = (s: FilterSubject) => boolean;

class Fail {
  constructor(readonly error: FilterError) {}
}

const fail = (key: string, token?: string): never => {
  throw new Fail({ key: `common.batchFilter.${key}`, ...(token !== undefined ? { args: { token } } : {}) });
};

function tokenize(text: string): string[] {
  return text.match(/[()]|[^\s()]+/g) ?? [];
}

const word = (token: string | undefined, w: string) => token !== undefined && token.toUpperCase() === w;

function condition(token: string): Test {
  const m = /^([A-Za-z_]+)([=:~])(.*)$/s.exec(token);
  if (!m) return fail("unknownConditionHelp", token);
  const key = m[1]!.toLowerCase();
  const op = m[2]!;
  const value = m[3]!.toLowerCase();
  if (value === "") return fail("noValue", token);
  if (op === "~") {
    if (key !== "name") return fail("tildeOnlyName", token);
    return (s) => s.name.toLowerCase().includes(value) || s.host.toLowerCase().includes(value);
  }
  switch (key) {
    case "name":
      return (s) => s.name.toLowerCase().includes(value);
    case "env":
    case "environment":
      return (s) => s.environment !== null && s.environment.toLowerCase() === value;
    case "group": {
      const path = value.replace(/\\/g, "/").replace(/^\/+|\/+$/g, "");
      if (path === "") return fail("noValue", token);
      return (s) => {
        const g = s.groupPath.toLowerCase();
        return g === path || g.startsWith(`${path}/`);
      };
    }
    case "tag":
      return (s) => s.tags.some((t) => t.toLowerCase() === value);
    default: {
      const wanted = `${key}${op}${value}`;
      return (s) => s.tags.some((t) => t.toLowerCase() === wanted);
    }
  }
}

/** Parses a filter; an empty text accepts every server. The first problem from the left is the one reported. */
export function parseFilter(text: string): FilterResult {
  const tokens = tokenize(text);
  let pos = 0;
  const peek = () => tokens[pos];

  const orExpr = (): Test => {
    const parts = [andExpr()];
    while (word(peek(), "OR")) {
      pos++;
      parts.push(andExpr());
    }
    return parts.length === 1 ? parts[0]! : (s) => parts.some((p) => p(s));
  };
  const andExpr = (): Test => {
    const parts = [notExpr()];
    while (word(peek(), "AND")) {
      pos++;
      parts.push(notExpr());
    }
    return parts.length === 1 ? parts[0]! : (s) => parts.every((p) => p(s));
  };
  const notExpr = (): Test => {
    if (word(peek(), "NOT")) {
      pos++;
      const inner = notExpr();
      return (s) => !inner(s);
    }
    return primary();
  };
  const primary = (): Test => {
    const token = peek();
    if (token === undefined) return fail("needCondition");
    if (token === "(") {
      pos++;
      const inner = orExpr();
      if (peek() !== ")") {
        if (peek() === undefined) return fail("missingCloseParen");
        return leftover();
      }
      pos++;
      return inner;
    }
    if (token === ")") return fail("unmatchedCloseParen");
    if (word(token, "AND") || word(token, "OR")) return fail("needConditionBefore", token);
    pos++;
    return condition(token);
  };
  const leftover = (): never => {
    const token = peek()!;
    return token === ")" ? fail("unmatchedCloseParen") : fail("needAndOr", token);
  };

  try {
    if (tokens.length === 0) return { ok: true, test: () => true };
    const test = orExpr();
    if (pos < tokens.length) leftover();
    return { ok: true, test };
  } catch (e) {
    if (e instanceof Fail) return { ok: false, error: e.error };
    throw e;
  }
}
