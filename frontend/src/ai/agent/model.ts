/*
 * The agent views' data: the run view the store keeps per run, its time line
 * entries, and the fixed numbers and label tables every agent view shares.
 */
import { lazyLabels } from "../../i18n";
export type Obj = Readonly<Record<string, unknown>>;

export const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
export const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
export const num = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
export const list = (v: unknown): readonly unknown[] => (Array.isArray(v) ? v : []);

export const TAIL_CHARS = 8_000;
export const MAX_WAITING = 500;
export const GOAL_MAX = 4_000;
export const NOTE_MAX = 1_000;
export const PREVIEW_MAX = 90;
export const UNFOCUSED_DELAY_MS = 600;
export const MORE_STEPS = 20;

export interface LimitRange { readonly key: string; readonly def: number; readonly min: number; readonly max: number; readonly step: number }
export const LIMITS: readonly LimitRange[] = [
  { key: "maxSteps", def: 20, min: 1, max: 50, step: 1 },
  { key: "maxMinutes", def: 30, min: 1, max: 120, step: 1 },
  { key: "usageLimit", def: 200_000, min: 20_000, max: 2_000_000, step: 10_000 },
  { key: "commandTimeoutSec", def: 60, min: 5, max: 600, step: 1 },
  { key: "outputLimitKb", def: 16, min: 1, max: 64, step: 1 },
  { key: "maxServers", def: 3, min: 1, max: 10, step: 1 },
];

/**
 * The limits a start asks for: the five a run may narrow, as the form showed
 * them, so a run never gets more than the user saw even when the settings
 * were raised meanwhile. The back end only ever lowers its own limits.
 */
export function runLimits(limits: Obj): Obj {
  const out: Record<string, unknown> = {};
  for (const { key } of LIMITS) {
    const v = limits[key];
    if (key !== "maxServers" && typeof v === "number" && Number.isInteger(v) && v > 0) out[key] = v;
  }
  return out;
}

export interface Exec {
  readonly startedAt: number;
  readonly tailOut: string;
  readonly tailErr: string;
  readonly result: Obj | null;
  readonly sent: Obj | null;
}

export type Entry = { readonly id: string; readonly at: number } & (
  | { readonly kind: "plan"; readonly step: number; readonly text: string }
  | { readonly kind: "user"; readonly text: string }
  | {
      readonly kind: "step"; readonly step: number; readonly toolCallId: string; readonly proposal: Obj;
      readonly status: string; readonly by: string | null; readonly grantId: string | null; readonly note: boolean;
      readonly exec: Exec | null;
      /** The session whose connection an approved command waits for, until it starts. */
      readonly waitsFor: string | null;
    }
  | { readonly kind: "rejected"; readonly rejection: Obj }
  | { readonly kind: "ask"; readonly toolCallId: string; readonly question: string; readonly choices: readonly string[]; readonly answer: string | null }
  | { readonly kind: "handoff"; readonly toolCallId: string; readonly command: string; readonly serverAlias: string; readonly guard: Obj | null; readonly done: "inserted" | "copied" | "told" | null }
  | { readonly kind: "notice"; readonly notice: string; readonly message: string }
  | { readonly kind: "error"; readonly error: Obj; readonly retryable: boolean }
  | { readonly kind: "ended"; readonly reason: string; readonly summary: string }
);

export type StepEntry = Extract<Entry, { kind: "step" }>;

export interface OpenAsk { readonly toolCallId: string; readonly question: string; readonly choices: readonly string[] }

export interface RunView {
  readonly runId: string;
  readonly goal: string;
  readonly state: string;
  readonly pause: string | null;
  readonly pauseMessage: string | null;
  readonly endReason: string | null;
  readonly summary: string | null;
  readonly profileId: string;
  readonly provider: string;
  readonly model: string;
  readonly toolMode: string;
  readonly readOnly: boolean;
  readonly servers: readonly Obj[];
  readonly budget: Obj | null;
  readonly limits: Obj;
  readonly grants: readonly Obj[];
  readonly openProposal: Obj | null;
  readonly openAsk: OpenAsk | null;
  readonly timeline: readonly Entry[];
  readonly startedAt: number;
  /** The number of the last event applied; -1 before any. */
  readonly lastSeq: number;
  readonly gap: boolean;
  readonly lastError: { readonly error: Obj; readonly retryable: boolean } | null;
}

export const TOOL_LABEL: Readonly<Record<string, string>> = {
  system_facts: "agent.tool.systemFacts", list_dir: "agent.tool.listDir", read_file: "agent.tool.readFile",
  search_text: "agent.tool.searchText", run_command: "agent.tool.runCommand", ask_user: "agent.tool.askUser", finish: "agent.tool.finish",
};

export const STATUS_LABEL: Readonly<Record<string, string>> = {
  open: "agent.model.stateAwaiting", approved: "agent.decision.approved", edited: "agent.decision.edited",
  denied: "agent.decision.denied", deniedWithNote: "agent.decision.deniedWithNote", expired: "agent.decision.expired",
  sessionApproved: "agent.decision.sessionApproved", rejected: "agent.decision.rejected",
};

export const REJECT_REASONS = [
  "schema", "unknownTool", "unknownServer", "serverDisabled", "sudo", "sudoStdin", "interactive", "sensitivePath",
  "limit", "repeat", "guardBlock", "policy", "oneAtATime", "argsInvalid", "truncated",
] as const;

export const END_LABEL: Readonly<Record<string, string>> = {
  done: "agent.model.endDone", userStop: "agent.model.endUserStop", stopAll: "agent.model.endStopAll",
  stepLimit: "agent.model.endStepLimit", timeLimit: "agent.model.endTimeLimit", usageLimit: "agent.model.endUsageLimit",
  repeatedFailure: "agent.model.endRepeatedFailure", policy: "agent.model.endPolicy", connectionLost: "agent.model.connectionLost",
  providerError: "agent.model.providerError", approvalTimeout: "agent.model.endApprovalTimeout", appClosing: "agent.model.endAppClosing",
};

export const PAUSE_LABEL: Readonly<Record<string, string>> = {
  approvalExpired: "agent.model.pauseApprovalExpired", connectionLost: "agent.model.connectionLost",
  providerError: "agent.model.providerError", stepLimit: "agent.model.pauseStepLimit",
  failureStreak: "agent.model.pauseFailureStreak", askUser: "agent.model.pauseAskUser",
};

export const BLOCK_TEXT: Readonly<Record<string, string>> = {
  disabled: "agent.model.blockDisabled", policy: "agent.model.blockPolicy", noProfile: "agent.model.blockNoProfile",
  toolsUnavailable: "agent.model.blockTools", stopAll: "agent.model.blockStopAll", server: "agent.model.blockServer",
  environment: "agent.model.blockEnvironment", context: "agent.model.blockContext", windowsHost: "agent.model.blockWindows",
  execRefused: "agent.model.blockExecRefused", invalid: "agent.model.blockInvalid",
};

/** The grades' badges: the guard's words for them, in the interface language. */
export const GRADE_SHORT: Readonly<Record<string, string>> = lazyLabels({
  prod: "guard.model.gradeProd", stage: "guard.model.gradeStage", dev: "guard.model.gradeDev", test: "guard.model.gradeTest",
  local: "guard.model.gradeLocal",
});

export const STATE_LABEL: Readonly<Record<string, string>> = {
  planning: "agent.model.statePlanning", validating: "agent.model.stateValidating", running: "agent.model.stateRunning",
  observing: "agent.model.stateObserving", awaitingApproval: "agent.model.stateAwaiting", paused: "agent.model.statePaused",
  ended: "agent.model.stateEnded",
};

export type Tone = "info" | "warning" | "success" | "neutral" | "danger";

export function stateTone(state: string, endReason: string | null): Tone {
  if (state === "awaitingApproval" || state === "paused") return "warning";
  if (state === "ended") return endReason === "done" ? "success" : endReason === "userStop" || endReason === "stopAll" ? "neutral" : "danger";
  return "info";
}

/** The one-line preview of a command: line breaks as a return sign, cut after 90 characters. */
export function commandPreview(command: string): string {
  const flat = command.replace(/\r?\n/g, " \u21b5 ");
  const chars = [...flat];
  return chars.length > PREVIEW_MAX ? `${chars.slice(0, PREVIEW_MAX).join("")}\u2026` : flat;
}

// The masks the redaction writes: "[redacted:password]" or "[가림:비밀번호]" by kind, and
// the numbered "[IP-1]", "[server-2]", "[메일-3]". One group, so a split keeps them.
const REDACTION_MARK = /(\[(?:redacted|가림):[^\]\n]*\]|\[(?:IP|server|mail|서버|메일)-\d+\])/u;

/** A sent text cut at its redaction masks: the odd-numbered parts are the masks. */
export const maskParts = (text: string): string[] => text.split(REDACTION_MARK);

/** Keeps the last `TAIL_CHARS` characters of a stream. */
export const keepTail = (tail: string, more: string): string => {
  const joined = tail + more;
  return joined.length > TAIL_CHARS ? joined.slice(joined.length - TAIL_CHARS) : joined;
};

/** A bar's percent: round(value / limit * 100), at most 100, 0 without a limit. */
export const meterPercent = (value: number, limit: number): number => (limit <= 0 ? 0 : Math.min(100, Math.round((value / limit) * 100)));

export const minSec = (ms: number): string => {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
};
