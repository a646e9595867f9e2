import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useI18n } from "../i18n";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import type { FrameStore } from "../frame/store";
import { guardApi } from "../guard/api";
import { explainQuestion } from "./commands";
import { MessageView, type MessageHost } from "./MessageView";
import { redactionList, summaryBits, type ErrorAction } from "./model";
import { PreviewBody } from "./PreviewBody";
import { ContextChip } from "./ContextChip";
import { isRunning, type ChatState, type ChatStore, type Chips, type Conversation, type Profile } from "./store";
import {
  aiPolicyOf, aiSettingsOf, candidatesOf, chipLock, lineLimit, onTerminalHandles, targetOf, terminalHandle, type Target,
} from "./target";
import { useChatState, useChatStore } from "./windowStore";
import { McpInbox } from "../mcp/McpInbox";
import { pendingOf } from "../mcp/inbox";
import { useMcp, useMcpStore } from "../mcp/store";
import { setPanelMode, usePanelMode } from "./panelMode";
import { AgentPanel } from "./agent/AgentPanel";
import { chipOf, useAgent, useAgentStore } from "./agent/store";
import { Dropdown } from "../ui/Dropdown";
import "./ai.css";

const PREVIEW_DELAY_MS = 350;

export type Gate = { readonly state: "ready" } | { readonly state: "policy" | "off" | "noProvider" };

export function gateOf(state: ChatState): Gate {
  if (state.status?.reason === "policy") return { state: "policy" };
  if (state.status?.reason === "disabled") return { state: "off" };
  if (state.profiles.length === 0) return { state: "noProvider" };
  return { state: "ready" };
}

/** The effective profile of a conversation lacks the key it needs. */
export function lacksKey(profiles: readonly Profile[], profileId: string | null): boolean {
  const p = profiles.find((x) => x.id === profileId) ?? profiles.find((x) => x.isDefault) ?? profiles[0];
  if (!p || p.managed || p.provider === "openaiCompatible") return false;
  if (p.provider === "bedrock" && p.authMode === "sigv4") return !(p.keys.awsAccessKey && p.keys.awsSecretKey);
  return !p.keys.apiKey;
}

/** The window's AI target, following the tab layout, the catalogue and the policy. */
export function useTarget(frame: FrameStore): Target | null {
  const state = useFrameState();
  return useMemo(() => targetOf(state, (id) => frame.server(id)), [state.layout, state.policy, state.tree, frame]);
}

/** The selected text of the target's terminal, re-read on each change of selection. */
export function useSelection(tabId: string | null): string {
  const subscribe = (listener: () => void) => {
    const offHandles = onTerminalHandles(listener);
    const handle = tabId ? terminalHandle(tabId) : undefined;
    const offSelection = handle?.onSelectionChange(listener);
    return () => { offHandles(); offSelection?.(); };
  };
  return useSyncExternalStore(subscribe, () => (tabId ? terminalHandle(tabId)?.getSelection() ?? "" : ""));
}

export function messageHost(
  store: ChatStore, frame: FrameStore, conversation: Conversation, target: Target | null, serverInfoOn: boolean, explainLabel: string,
): MessageHost {
  const host = store.hostCallbacks;
  const api = frame.api;
  return {
    target,
    guard: guardApi,
    reports: {
      inserted: (r) => api?.ai.inserted(r),
      copied: (requestId, block) => api?.ai.copied(requestId, block),
    },
    retry: (messageId) => store.retry(conversation.id, messageId),
    errorAction: (a: ErrorAction) => {
      if (a === "unlock") void host.unlockVault();
      else if (a === "masterSetup") host.setupMaster();
      else if (a === "openSettings") host.openSettings("ai.profiles");
    },
    explain: (command) => {
      const candidates = candidatesOf(target, { serverInfo: serverInfoOn, selection: false, terminalLines: false }, 0, []);
      void store.send(conversation.id, { purpose: "explain", question: explainQuestion(command), label: explainLabel, candidates });
    },
    openLink: (href) => store.openLink(href),
    copy: host.copy,
    notify: (o) => host.toast(o.tone, o.text),
  };
}

function GateView({ gate, state, frame }: { gate: Gate; state: ChatState; frame: FrameStore }) {
  const { t } = useI18n();
  const policyMessage = (frame.getState().policy as { message?: unknown } | null)?.message;
  if (gate.state === "policy") {
    return (
      <div className="ai-gate">
        <h3>{t("ai.panel.gatePolicy")}</h3>
        <p>{state.status?.message ?? (typeof policyMessage === "string" ? policyMessage : "")}</p>
      </div>
    );
  }
  const row = gate.state === "off" ? "ai.enabled" : "ai.profiles";
  return (
    <div className="ai-gate">
      <h3>{t(gate.state === "off" ? "ai.panel.gateOff" : "ai.panel.gateNoProvider")}</h3>
      {/* Under its own heading the off text starts past the sentence the heading already says. */}
      <p>{t(gate.state === "off" ? "ai.panel.gateOffBody" : "ai.model.gateNoProvider")}</p>
      <button type="button" onClick={() => { void frame.openSettings({ category: "ai", row }); }}>{t("common.connect.openSettings")}</button>
    </div>
  );
}

const CHIP_ORDER: readonly (keyof Chips)[] = ["selection", "terminalLines", "serverInfo"];

function Composer({ store, frame, conversation, target, profiles }: {
  store: ChatStore; frame: FrameStore; conversation: Conversation; target: Target | null; profiles: readonly Profile[];
}) {
  const { t, tRich } = useI18n();
  const state = useFrameState();
  const settings = aiSettingsOf(state);
  const policy = aiPolicyOf(state);
  const limit = lineLimit(settings, policy);
  const selection = useSelection(target?.tabId ?? null);
  const [open, setOpen] = useState(false);
  const [span, setSpan] = useState<string | null>(null);
  const composing = useRef(false);
  const locks = Object.fromEntries(CHIP_ORDER.map((k) => [k, chipLock(k, target, settings, policy, selection.trim() !== "")])) as Record<keyof Chips, string | null>;
  const on: Chips = {
    serverInfo: conversation.chips.serverInfo && locks.serverInfo === null,
    selection: conversation.chips.selection && locks.selection === null,
    terminalLines: conversation.chips.terminalLines && locks.terminalLines === null,
  };
  const busy = isRunning(conversation);
  const input = () => ({
    purpose: "chat" as const, question: conversation.question, candidates: candidatesOf(target, on, limit, conversation.attachments),
  });
  const attachKey = conversation.attachments.map((a) => a.attachId).join(",");
  useEffect(() => {
    if (conversation.question.trim() === "" || busy) return undefined;
    const timer = setTimeout(() => { void store.requestPreview(conversation.id, input()); }, PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conversation.question, target?.sessionId, on.serverInfo, on.selection, on.terminalLines, selection, conversation.profileId, attachKey, busy]);
  const send = () => {
    if (busy) return;
    const q = conversation.question.trim();
    if (q === "") return;
    void store.send(conversation.id, { ...input(), question: q });
  };
  const name = target ? `${target.serverName} ` : "";
  const chipText: Record<keyof Chips, string> = {
    selection: t("ai.model.chipSelection", { name }),
    terminalLines: t("ai.model.chipLines", { name, lines: limit }),
    serverInfo: t("ai.model.chipServerInfo", { name }),
  };
  const tips: Record<keyof Chips, string> = {
    selection: t("ai.panel.tipSelection"), terminalLines: t("ai.panel.tipLines"), serverInfo: t("ai.panel.tipServerInfo"),
  };
  const preview = conversation.preview;
  const hasQuestion = conversation.question.trim() !== "";
  const toggle = preview.state === "ready"
    ? t("ai.model.sentSummary", { bits: summaryBits(preview.preview) })
    : preview.state === "error" ? t("ai.preview.error")
      : preview.state === "loading" || hasQuestion ? t("ai.preview.building") : t("ai.preview.waiting");
  return (
    <div className="ai-composer">
      {lacksKey(profiles, conversation.profileId) && (
        <p className="ai-note">
          {tRich("ai.panel.noKey", {}, { link: (c) => (
            <button type="button" className="ai-link" onClick={() => { void frame.openSettings({ category: "ai", row: "ai.profiles" }); }}>{c}</button>
          ) })}
        </p>
      )}
      <div role="group" aria-label={t("ai.panel.contextGroup")} className="ai-chips">
        {CHIP_ORDER.map((k) => (
          <ContextChip key={k} label={chipText[k]} on={on[k]} lock={locks[k]} tip={tips[k]}
            blocked={locks[k] !== null && target?.block.blocked === true} onToggle={() => store.toggleChip(conversation.id, k)} />
        ))}
      </div>
      {conversation.attachments.length > 0 && (
        <div role="group" aria-label={t("ai.panel.attached")} className="ai-chips">
          {conversation.attachments.map((a) => (
            <span key={a.attachId} className="ai-chip" data-tip={t("ai.panel.attachedTitle", { lines: a.lines, bytes: a.bytes })}>
              {t("ai.panel.attachedChip", { name: a.name })}
              <button type="button" aria-label={t("ai.panel.attachedRemove", { name: a.name })}
                onClick={() => store.removeAttachment(conversation.id, a.attachId)}>×</button>
            </span>
          ))}
        </div>
      )}
      <button type="button" className="ai-preview-toggle" aria-expanded={preview.state === "ready" ? open : undefined}
        data-tip={preview.state === "ready" ? redactionList(preview.preview.redacted) : undefined}
        onClick={() => preview.state === "ready" && setOpen(!open)}>
        {toggle}
      </button>
      {open && preview.state === "ready" && (
        <PreviewBody preview={preview.preview} selected={span} onSelect={setSpan} requireRedaction={policy.requireRedaction === true}
          onReveal={(id) => { setSpan(null); void store.unhide(conversation.id, id); }} />
      )}
      <textarea aria-label={t("ai.panel.questionAria")} placeholder={t("ai.panel.questionPlaceholder")} value={conversation.question}
        onChange={(e) => store.setQuestion(conversation.id, e.target.value)}
        onCompositionStart={() => { composing.current = true; }} onCompositionEnd={() => { composing.current = false; }}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.shiftKey && !composing.current && !e.nativeEvent.isComposing) { e.preventDefault(); send(); }
        }} />
      <p className="ai-hint">{t("ai.panel.keyHint")}</p>
      {busy
        ? <button type="button" onClick={() => store.cancel(conversation.id)} disabled={conversation.sending}>{t("ai.panel.stop")}</button>
        : <button type="button" className="primary" onClick={send} disabled={!hasQuestion}>{t("ai.panel.send")}</button>}
    </div>
  );
}

function Messages({ store, frame, conversation, target }: { store: ChatStore; frame: FrameStore; conversation: Conversation; target: Target | null }) {
  const { t } = useI18n();
  const end = useRef<HTMLDivElement>(null);
  const last = conversation.messages[conversation.messages.length - 1];
  const lastStream = last && "stream" in last ? last.stream : null;
  useEffect(() => { end.current?.scrollIntoView?.({ block: "end" }); }, [conversation.messages.length, lastStream?.text.length, lastStream?.status]);
  const serverInfoOn = (aiSettingsOf(frame.getState()).context as { serverInfo?: unknown } | undefined)?.serverInfo !== false;
  const host = messageHost(store, frame, conversation, target, serverInfoOn, t("ai.panel.explainLabel"));
  if (conversation.messages.length === 0) {
    return (
      <div className="ai-empty">
        <p>{t("ai.panel.emptyIntro")}</p>
        <p className="ai-note">{t("ai.panel.emptyInsertNote")}</p>
        <p className="ai-note">{t("ai.panel.emptyRedactNote")}</p>
      </div>
    );
  }
  return (
    <div className="ai-messages">
      {conversation.messages.map((m) => <MessageView key={m.id} message={m} host={host} />)}
      <div ref={end} />
    </div>
  );
}

/** The switch between the chat, the agent and the MCP requests, with what waits in each. */
function ModeBar({ frame }: { frame: FrameStore }) {
  const { t } = useI18n();
  const mode = usePanelMode(frame);
  const mcp = useMcpStore();
  const pending = pendingOf(useMcp(mcp).inbox);
  const agent = useAgentStore();
  const agentWaiting = chipOf(useAgent(agent))?.waiting === true;
  useEffect(() => { void mcp?.init(); }, [mcp]);
  useEffect(() => { void agent?.init(); }, [agent]);
  return (
    <div role="tablist" aria-label={t("ai.panel.modes")} className="ai-modes">
      <button type="button" role="tab" aria-selected={mode === "chat"} onClick={() => setPanelMode(frame, "chat")}>{t("ai.panel.modeChat")}</button>
      <button type="button" role="tab" aria-selected={mode === "agent"} aria-label={t("agent.modeBar.aria")} onClick={() => setPanelMode(frame, "agent")}>
        {t("agent.copy.modeAgent")}{agentWaiting && mode === "chat" ? " \u25cf" : ""}
      </button>
      {agentWaiting && mode === "chat" && pending === 0 && <span className="ai-mode-count">{t("agent.modeBar.waiting")}</span>}
      <button type="button" role="tab" aria-selected={mode === "inbox"} onClick={() => setPanelMode(frame, "inbox")}>
        {t("ai.panel.modeInbox")}{pending > 0 && <span className="ai-mode-count" aria-label={t("ai.panel.modeInboxWaiting", { count: pending })}>{pending}</span>}
      </button>
    </div>
  );
}

export function AiPanel() {
  const frame = useFrameStore();
  const store = useChatStore();
  const state = useChatState(store);
  const target = useTarget(frame);
  const { t } = useI18n();
  const mode = usePanelMode(frame);
  useEffect(() => { store?.startCaches(); }, [store]);
  const gate = gateOf(state);
  const ready = gate.state === "ready" && state.status !== null;
  useEffect(() => {
    if (store && ready && state.conversations.every((c) => c.inlineTab !== undefined && state.activeId !== c.id)) store.create();
  }, [store, ready, state.conversations, state.activeId]);
  if (!store) return null;
  const listed = state.conversations.filter((c) => c.inlineTab === undefined);
  const conversation = state.conversations.find((c) => c.id === state.activeId) ?? listed[listed.length - 1];
  return (
    <section className="ai-panel" aria-label={t("ai.panel.heading")}>
      <h2>{t("ai.panel.heading")}</h2>
      {gate.state !== "policy" && gate.state !== "off" && <ModeBar frame={frame} />}
      {mode === "inbox" && gate.state !== "policy" && gate.state !== "off" ? <McpInbox />
        : mode === "agent" && gate.state !== "policy" && gate.state !== "off" ? <AgentPanel />
        : gate.state !== "ready" ? <GateView gate={gate} state={state} frame={frame} /> : conversation && (
        <>
          <div className="ai-head">
            <Dropdown aria-label={t("ai.panel.providerAria")} value={conversation.profileId ?? ""}
              onChange={(id) => store.setProfile(conversation.id, id === "" ? null : id)}
              options={[
                { value: "", label: t("ai.panel.defaultProvider") },
                ...state.profiles.map((p) => ({
                  value: p.id,
                  label: `${p.name}${p.model !== "" ? ` · ${p.model}` : ""}${p.blocked ? t("ai.panel.unavailableSuffix") : ""}`,
                  disabled: p.blocked !== undefined,
                })),
              ]} />
            <button type="button" onClick={() => store.create()}>{t("ai.panel.newChat")}</button>
          </div>
          {listed.length > 1 && (
            <div role="tablist" aria-label={t("ai.panel.chatList")} className="ai-strip">
              {listed.map((c) => (
                <span key={c.id} className="ai-tab">
                  <button type="button" role="tab" aria-selected={c.id === conversation.id} onClick={() => store.activate(c.id)}>{c.title}</button>
                  <button type="button" aria-label={t("ai.panel.clearChatNamed", { title: c.title })} data-tip={t("ai.panel.clearChat")}
                    onClick={() => store.end(c.id)}>×</button>
                </span>
              ))}
            </div>
          )}
          <Messages store={store} frame={frame} conversation={conversation} target={target} />
          <Composer store={store} frame={frame} conversation={conversation} target={target} profiles={state.profiles} />
        </>
      )}
    </section>
  );
}
