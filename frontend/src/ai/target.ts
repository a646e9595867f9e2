import { translate } from "../i18n";
import type { CatalogueServer } from "../frame/catalogue";
import type { FrameState } from "../frame/store";
import { activeTab } from "../panes/layout";
import type { Candidate, Chips } from "./store";

/** What a terminal tab's view offers the AI views. */
export interface TerminalHandle {
  getSelection(): string;
  getLines(n: number): { text: string; lines: number; altScreen: boolean };
  getPromptLine(): string | null;
  isBracketedPaste(): boolean;
  paste(text: string): void;
  rememberInsert(text: string, checkId: string): void;
  focus(): void;
  onSelectionChange(handler: () => void): () => void;
  cursorBox(): { top: number; bottom: number; hostHeight: number } | null;
}

const handles = new Map<string, TerminalHandle>();
const handleListeners = new Set<() => void>();

export function registerTerminalHandle(tabId: string, handle: TerminalHandle): () => void {
  handles.set(tabId, handle);
  for (const l of [...handleListeners]) l();
  return () => {
    if (handles.get(tabId) === handle) handles.delete(tabId);
    for (const l of [...handleListeners]) l();
  };
}

export const terminalHandle = (tabId: string) => handles.get(tabId);
export function onTerminalHandles(listener: () => void): () => void {
  handleListeners.add(listener);
  return () => handleListeners.delete(listener);
}

export interface Target {
  readonly tabId: string;
  readonly sessionId: string | null;
  readonly serverId: string;
  readonly serverName: string;
  readonly environment: string;
  readonly transport: "ssh" | "serial" | "local";
  readonly block: { readonly blocked: boolean; readonly reason: string };
}

const ENV_LABEL: Readonly<Record<string, string>> = { prod: "ai.env.prod", stage: "ai.env.stage", dev: "ai.env.dev", test: "ai.env.test" };

export const aiPolicyOf = (state: Pick<FrameState, "policy">): Readonly<Record<string, unknown>> => {
  const ai = (state.policy as { ai?: unknown } | null)?.ai;
  return typeof ai === "object" && ai !== null ? (ai as Record<string, unknown>) : {};
};

export const aiSettingsOf = (state: Pick<FrameState, "settings">): Readonly<Record<string, unknown>> => {
  const ai = (state.settings as { ai?: unknown } | null)?.ai;
  return typeof ai === "object" && ai !== null ? (ai as Record<string, unknown>) : {};
};

/** The active terminal tab as an AI target; null for other tabs and local pseudo-consoles. */
export function targetOf(state: Pick<FrameState, "layout" | "policy">, server: (id: string) => CatalogueServer | undefined): Target | null {
  const tab = activeTab(state.layout);
  if (!tab || tab.kind !== "terminal" || tab.transport === "localpty") return null;
  const s = server(tab.serverId);
  const environment = typeof s?.environment === "string" ? s.environment : "";
  const serverAi = s?.ai as { blocked?: unknown } | undefined;
  const blockedEnvs = aiPolicyOf(state).blockedEnvironments;
  let reason = "";
  if (serverAi?.blocked === true) reason = translate("ai.model.serverNoAi");
  else if (environment !== "" && Array.isArray(blockedEnvs) && blockedEnvs.includes(environment)) {
    reason = translate("ai.model.policyEnvBlocked", { env: ENV_LABEL[environment] ? translate(ENV_LABEL[environment]) : environment });
  }
  return {
    tabId: tab.id,
    sessionId: tab.state === "connected" && typeof tab.sessionId === "string" ? tab.sessionId : null,
    serverId: tab.serverId,
    serverName: s?.name ?? tab.title,
    environment,
    transport: tab.transport === "serial" ? "serial" : tab.transport === "localshell" ? "local" : "ssh",
    block: { blocked: reason !== "", reason },
  };
}

const LEVELS = ["none", "selection", "terminal", "files"];

/** The number of screen lines a question may carry. */
export function lineLimit(settings: Readonly<Record<string, unknown>>, policy: Readonly<Record<string, unknown>>): number {
  const ctx = settings.context as { terminalLines?: unknown } | undefined;
  const raw = typeof ctx?.terminalLines === "number" && Number.isFinite(ctx.terminalLines) ? Math.round(ctx.terminalLines) : 40;
  let n = Math.min(200, Math.max(10, raw));
  if (typeof policy.maxContextLines === "number") n = Math.min(n, policy.maxContextLines);
  return Math.max(0, n);
}

export type ChipKind = keyof Chips;

/** Why a chip is locked, or null when it may be switched. */
export function chipLock(
  kind: ChipKind, target: Target | null, settings: Readonly<Record<string, unknown>>, policy: Readonly<Record<string, unknown>>,
  hasSelection: boolean,
): string | null {
  if (!target || target.sessionId === null) return translate("ai.model.needTerminal");
  if (target.block.blocked) return target.block.reason;
  const level = LEVELS.indexOf(typeof policy.allowContext === "string" && LEVELS.includes(policy.allowContext) ? policy.allowContext : "files");
  if (level < (kind === "terminalLines" ? 2 : 1)) return translate("ai.model.policyContent");
  if (kind === "terminalLines" && lineLimit(settings, policy) === 0) return translate("ai.model.policyLines");
  if (kind === "selection" && !hasSelection) return translate("ai.model.needSelection");
  const ctx = settings.context as { serverInfo?: unknown } | undefined;
  if (kind === "serverInfo" && ctx?.serverInfo === false) return translate("ai.panel.serverInfoOff");
  return null;
}

/** The context candidates of a request from the target's terminal and the switches that are on. */
export function candidatesOf(target: Target | null, on: Chips, limit: number, attachments: readonly { attachId: string }[]): Candidate[] {
  const out: Candidate[] = [];
  const handle = target ? terminalHandle(target.tabId) : undefined;
  if (target && handle && target.sessionId !== null && !target.block.blocked) {
    const sessionId = target.sessionId;
    if (on.serverInfo) {
      const promptLine = handle.getPromptLine();
      out.push({ kind: "serverInfo", sessionId, ...(promptLine ? { promptLine } : {}) });
    }
    const selection = handle.getSelection();
    if (on.selection && selection.trim() !== "") out.push({ kind: "selection", sessionId, text: selection });
    if (on.terminalLines && limit > 0) {
      const got = handle.getLines(limit);
      if (got.text.trim() !== "") out.push({ kind: "terminalLines", sessionId, text: got.text, lines: got.lines, ...(got.altScreen ? { altScreen: true } : {}) });
    }
  }
  for (const a of attachments) out.push({ kind: "file", attachId: a.attachId });
  return out;
}
