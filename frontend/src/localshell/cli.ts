/*
 * AI command-line tools in terminal tabs: the kinds and their names, the
 * detection records as the start dialog lists them, the start request and
 * the tab record made from a successful start.
 */

export const CLI_KINDS = ["claude-code", "codex", "gemini"] as const;
export type CliKind = (typeof CLI_KINDS)[number];

export const CLI_NAMES: Readonly<Record<CliKind, string>> = {
  "claude-code": "Claude Code",
  codex: "Codex CLI",
  gemini: "Gemini CLI",
};

export const isCliKind = (value: unknown): value is CliKind => (CLI_KINDS as readonly unknown[]).includes(value);

const LAST_CWD = "varnhelm.mcp.lastCliCwd";

export interface CliRow {
  readonly kind: CliKind;
  /** Can be started: found and without a problem, or not known because nothing could be detected. */
  readonly ready: boolean;
  readonly missing: boolean;
}

/**
 * One row per kind, in the fixed order, from "mcp:cliDetect"'s records. Without records (the detection is not
 * answered) every kind is offered and the start itself tells whether the tool is there.
 */
export function cliRows(records: unknown): CliRow[] {
  if (!Array.isArray(records)) return CLI_KINDS.map((kind) => ({ kind, ready: true, missing: false }));
  return CLI_KINDS.flatMap((kind) => {
    const r = records.find((x): x is Record<string, unknown> => typeof x === "object" && x !== null && (x as { kind?: unknown }).kind === kind);
    if (!r) return [];
    const allowed = r.allowed !== false && r.problem !== "policy";
    const missing = allowed && (r.found !== true || r.problem === "notFound");
    const ready = allowed && !missing && r.problem === undefined;
    return [{ kind, ready, missing }];
  });
}

/** The stored confirmation of the limits notice: "ai"."notices"."mcp" a positive whole number. */
export function noticeSeen(settings: unknown): boolean {
  const ai = (settings as { ai?: { notices?: { mcp?: unknown } } } | null | undefined)?.ai;
  const seen = ai?.notices?.mcp;
  return typeof seen === "number" && Number.isInteger(seen) && seen >= 1;
}

export function startRequest(kind: CliKind, cwd: string, boundaryAck: boolean): Record<string, unknown> {
  return { kind, cwd: cwd.trim(), cols: 100, rows: 30, boundaryAck };
}

export type StartOutcome =
  | { readonly ok: true; readonly tab: Readonly<Record<string, unknown>>; readonly title: string }
  | { readonly ok: false; readonly message: string | null };

/** A start answer as the members of its tab ("cli", "ptyId", "cliCwd", "cliAttached", "cliNote"). */
export function readCliStart(value: unknown, cwd: string): StartOutcome {
  const v = (typeof value === "object" && value !== null ? value : {}) as Record<string, unknown>;
  if (v.ok !== true || typeof v.ptyId !== "string" || v.ptyId === "" || !isCliKind(v.kind)) {
    const message = (v.error as { message?: unknown } | undefined)?.message;
    return { ok: false, message: typeof message === "string" ? message : null };
  }
  return {
    ok: true,
    title: CLI_NAMES[v.kind],
    tab: {
      cli: v.kind, ptyId: v.ptyId, cliCwd: cwd.trim(), cliAttached: v.mcpAttached !== false,
      ...(typeof v.attachNote === "string" ? { cliNote: v.attachNote } : {}),
    },
  };
}

export function lastCliCwd(): string {
  try {
    return localStorage.getItem(LAST_CWD) ?? "";
  } catch {
    return "";
  }
}

export function rememberCliCwd(cwd: string): void {
  try {
    localStorage.setItem(LAST_CWD, cwd.trim());
  } catch {
    // Not kept: the next dialog starts empty.
  }
}
