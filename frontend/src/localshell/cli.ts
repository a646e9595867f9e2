/*
 * AI command-line tools in terminal tabs: the kinds and their names, the
 * detection records as the start dialog lists them, the start request and
 * the tab record made from a successful start.
 */
import { translate } from "../i18n";

export const CLI_KINDS = ["claude-code", "codex", "gemini"] as const;
export type CliKind = (typeof CLI_KINDS)[number];

export const CLI_NAMES: Readonly<Record<CliKind, string>> = {
  "claude-code": "Claude Code",
  codex: "Codex CLI",
  gemini: "Gemini CLI",
};

export const isCliKind = (value: unknown): value is CliKind => (CLI_KINDS as readonly unknown[]).includes(value);

const LAST_CWD = "varnhelm.mcp.lastCliCwd";

export type CliRowState = "ready" | "missing" | "broken" | "blocked";

export interface CliRow {
  readonly kind: CliKind;
  readonly label: string;
  readonly state: CliRowState;
  readonly detail: string;
  /** Whether the tool opens with its MCP connection made for it, and the line that says so. */
  readonly auto: { readonly ok: boolean; readonly text: string };
}

type Rec = Readonly<Record<string, unknown>>;
const text = (value: unknown) => (typeof value === "string" ? value : "");

function stateOf(r: Rec): { state: CliRowState; detail: string } {
  const path = text(r.path);
  const withPath = (key: string, args: Record<string, string> = {}) => translate(key, { path, ...args }).trim();
  if (r.allowed === false || r.problem === "policy") return { state: "blocked", detail: translate("mcp.cliRow.blocked") };
  if (r.found === false || r.problem === "notFound") return { state: "missing", detail: translate("mcp.cliDialog.notInstalled") };
  switch (r.problem) {
    case "notExecutable":
      return typeof r.error === "string"
        ? { state: "broken", detail: withPath("mcp.cliRow.startFailed", { error: r.error }) }
        : { state: "broken", detail: withPath("mcp.cliRow.notAllowedToRun") };
    case "brokenInstall":
      return { state: "broken", detail: withPath("mcp.cliRow.brokenInstall") };
    case "nameNotAllowed":
      return { state: "broken", detail: translate("mcp.cliRow.nameNotAllowed") };
    case "versionTimeout":
      return { state: "broken", detail: withPath("mcp.cliRow.versionTimeout") };
    default:
      return { state: "ready", detail: [text(r.version), path].filter((part) => part !== "").join(" · ") };
  }
}

function autoLine(r: Rec): CliRow["auto"] {
  if (r.autoConnect === "supported") return { ok: true, text: translate("mcp.cliRow.autoConnect") };
  if (r.autoConnect === "versionOutOfRange") return { ok: false, text: translate("mcp.cliRow.outOfRange") };
  return { ok: false, text: translate("mcp.cliRow.manualOnly") };
}

/** The row of one detection record ("mcp:cliDetect"). */
export function cliRow(kind: CliKind, r: Rec): CliRow {
  const { state, detail } = stateOf(r);
  const skipped = Array.isArray(r.skipped) ? r.skipped.filter((p): p is string => typeof p === "string") : [];
  const note = skipped.length > 0 ? translate("mcp.cliRow.skipped", { paths: skipped.join(", ") }) : "";
  return {
    kind, label: CLI_NAMES[kind], state,
    detail: note === "" ? detail : detail === "" ? note : `${detail} · ${note}`,
    auto: autoLine(r),
  };
}

/** The record of one kind among "mcp:cliDetect"'s records, if there is one. */
export function cliRecord(records: unknown, kind: CliKind): Rec | null {
  if (!Array.isArray(records)) return null;
  const found = records.find((x) => typeof x === "object" && x !== null && (x as { kind?: unknown }).kind === kind);
  return (found as Rec | undefined) ?? null;
}

/** One row per kind that has a record, in the fixed order whatever order the records come in; none without records. */
export function cliRows(records: unknown): CliRow[] {
  return CLI_KINDS.flatMap((kind) => {
    const r = cliRecord(records, kind);
    return r ? [cliRow(kind, r)] : [];
  });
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
