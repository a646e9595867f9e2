import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { gateOf, messageHost, useSelection, useTarget } from "./AiPanel";
import { MessageView } from "./MessageView";
import { isRunning, type Chips, type InlineState, type RequestInput } from "./store";
import { aiPolicyOf, aiSettingsOf, candidatesOf, lineLimit, terminalHandle } from "./target";
import { useChatState, useChatStore } from "./windowStore";
import "./ai.css";

const ROOM_BELOW = 170;
const GAP = 4;
const BOTTOM_GAP = 8;

type Placement = { top: number } | { bottom: number };

/** Where the bar sits: below the cursor line when there is room, else above it. */
export function placement(box: { top: number; bottom: number; hostHeight: number } | null): Placement {
  if (!box) return { bottom: BOTTOM_GAP };
  if (box.hostHeight - box.bottom >= ROOM_BELOW) return { top: box.bottom + GAP };
  return { bottom: Math.max(GAP, box.hostHeight - box.top + GAP) };
}

/** The floating box of a terminal tab that asks the AI for a command or an explanation. */
export function InlineBar({ tabId, inline }: { tabId: string; inline: InlineState }) {
  const { t } = useI18n();
  const frame = useFrameStore();
  const store = useChatStore();
  const state = useChatState(store);
  const frameState = useFrameState();
  const target = useTarget(frame);
  const handle = terminalHandle(tabId);
  const selection = useSelection(tabId);
  const [mode, setMode] = useState<"generate" | "explain">(() => (handle?.getSelection().trim() ? "explain" : "generate"));
  const [text, setText] = useState("");
  const [conversationId, setConversationId] = useState<string | null>(null);
  const handedOver = useRef(false);
  const autoRan = useRef(false);
  const composing = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  const [where] = useState(() => placement(handle?.cursorBox() ?? null));
  useLayoutEffect(() => { input.current?.focus(); }, []);
  useEffect(() => { store?.startCaches(); }, [store]);

  const settings = aiSettingsOf(frameState);
  const policy = aiPolicyOf(frameState);
  const serverInfoOn = (settings.context as { serverInfo?: unknown } | undefined)?.serverInfo !== false;
  const gate = gateOf(state);
  const ours = target !== null && target.tabId === tabId && target.sessionId !== null;
  const usable = gate.state === "ready" && ours && !target.block.blocked;
  const conversation = conversationId ? state.conversations.find((c) => c.id === conversationId) : undefined;
  const busy = conversation ? isRunning(conversation) : false;
  const hasSelection = selection.trim() !== "";

  const send = (req: Omit<RequestInput, "candidates">, chips: Chips) => {
    if (!store) return;
    let id = conversationId;
    if (!id || !store.conversation(id)) {
      id = store.create({ activate: false, inlineTab: tabId });
      setConversationId(id);
    }
    const on = { ...chips, serverInfo: chips.serverInfo && serverInfoOn };
    void store.send(id, { ...req, candidates: candidatesOf(target, on, lineLimit(settings, policy), []) });
  };

  useEffect(() => {
    if (!inline.auto || autoRan.current || !usable || state.status === null) return;
    autoRan.current = true;
    if (inline.auto === "explainSelection") {
      send({ purpose: "explain", question: "", label: t("ai.actions.explainSelection") }, { serverInfo: true, selection: true, terminalLines: false });
    } else {
      send({ purpose: "errorExplain", question: "", label: t("ai.actions.explainError") }, { serverInfo: true, selection: true, terminalLines: true });
    }
  });

  const close = () => {
    if (conversationId && !handedOver.current) store?.end(conversationId);
    store?.closeInline();
    handle?.focus();
  };

  const submit = () => {
    if (busy) return;
    const q = text.trim();
    const explainSel = mode === "explain" && hasSelection;
    if (q === "" && !explainSel) return;
    setText("");
    if (mode === "generate") send({ purpose: "generate", question: q }, { serverInfo: true, selection: false, terminalLines: false });
    else send({ purpose: "explain", question: q }, { serverInfo: true, selection: true, terminalLines: false });
  };

  const note = gate.state === "policy"
    ? [t("ai.model.gatePolicy"), state.status?.message ?? ""].filter((s) => s !== "").join(" ")
    : gate.state === "off" ? t("ai.model.gateOff")
      : gate.state === "noProvider" ? t("ai.model.gateNoProvider")
        : ours && target.block.blocked ? target.block.reason
          : !ours ? t("ai.inlineBar.needTerminal") : null;
  const placeholder = mode === "generate" ? t("ai.inlineBar.createPlaceholder")
    : hasSelection ? t("ai.inlineBar.explainPlaceholder") : t("ai.inlineBar.explainAria");
  const host = conversation ? messageHost(store!, frame, conversation, target, serverInfoOn, t("ai.inlineBar.explainLabel")) : null;

  return (
    <div className="ai-inline" role="dialog" aria-label={t("ai.inlineBar.aria")} style={where}
      onKeyDown={(e) => {
        if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); close(); }
      }}>
      <div role="radiogroup" aria-label={t("ai.inlineBar.modeAria")} className="ai-inline-modes">
        {(["generate", "explain"] as const).map((m) => (
          <button key={m} type="button" role="radio" aria-checked={mode === m} onClick={() => setMode(m)}>
            {t(m === "generate" ? "ai.inlineBar.modeCreate" : "ai.inlineBar.modeExplain")}
          </button>
        ))}
        <button type="button" aria-label={t("ai.inlineBar.close")} data-tip={t("ai.inlineBar.close")} onClick={close}>×</button>
      </div>
      {note !== null ? <p className="ai-note">{note}</p> : (
        <div className="ai-inline-row">
          <input ref={input} aria-label={mode === "generate" ? t("ai.inlineBar.createAria") : t("ai.inlineBar.explainAria")}
            placeholder={placeholder} value={text} onChange={(e) => setText(e.target.value)}
            onCompositionStart={() => { composing.current = true; }} onCompositionEnd={() => { composing.current = false; }}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !composing.current && !e.nativeEvent.isComposing) { e.preventDefault(); submit(); }
            }} />
          {busy
            ? <button type="button" onClick={() => conversation && store?.cancel(conversation.id)}>{t("ai.inlineBar.stop")}</button>
            : <button type="button" disabled={text.trim() === "" && !(mode === "explain" && hasSelection)} onClick={submit}>{t("ai.inlineBar.send")}</button>}
        </div>
      )}
      {mode === "explain" && hasSelection && note === null && <p className="ai-note">{t("ai.inlineBar.selectionSent")}</p>}
      {conversation && host && conversation.messages.length > 0 && (
        <>
          <div className="ai-inline-messages">
            {conversation.messages.slice(-2).map((m) => <MessageView key={m.id} message={m} host={host} />)}
          </div>
          <button type="button" className="ai-link" onClick={() => {
            handedOver.current = true;
            store?.activate(conversation.id);
            store?.hostCallbacks.openPanel();
            store?.closeInline();
          }}>{t("ai.inlineBar.continueInPanel")}</button>
        </>
      )}
    </div>
  );
}
