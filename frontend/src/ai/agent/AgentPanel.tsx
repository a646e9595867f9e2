/*
 * The agent mode of the AI panel: the notice, the start form and the view of
 * the active run (servers, status, budget, grants, time line and the dock).
 * Server output, commands and notes are shown as text, never as markup.
 */
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactElement } from "react";
import { useFrameState, useFrameStore } from "../../frame/FrameContext";
import { section } from "../../settings/edit";
import { fmtBytes, fmtSeconds } from "../../format";
import { useI18n } from "../../i18n";
import { useToast } from "../../ui/toast";
import { parseMarkdown } from "../markdown";
import { MarkdownBlocks } from "../Markdown";
import { prepareInsert } from "../model";
import { useChatStore } from "../windowStore";
import { openRequests } from "../panelMode";
import { guardText } from "../../mcp/model";
import { useMcp, useMcpStore } from "../../mcp/store";
import { gradeLabels } from "../../guard/model";
import { terminalHandle } from "../target";
import { useTarget } from "../AiPanel";
import { ApprovalCard } from "./ApprovalCard";
import { OutputBox } from "./OutputBox";
import { planProse } from "./prose";
import "./agent.css";
import {
  BLOCK_TEXT, commandPreview, END_LABEL, GOAL_MAX, GRADE_SHORT, isObj, maskParts, meterPercent, minSec, MORE_STEPS, num, PAUSE_LABEL,
  REJECT_REASONS, runLimits, STATE_LABEL, STATUS_LABEL, stateTone, str, TOOL_LABEL, type Entry, type Obj, type RunView, type StepEntry,
} from "./model";
import { useAgent, useAgentStore, type AgentState, type AgentStore } from "./store";

type Open = (row: "ai.agent" | "ai.profiles") => void;

const limitsOf = (status: Obj | null): Obj => (status && isObj(status.limits) ? status.limits : {});
const maxServersOf = (status: Obj | null): number => num(limitsOf(status).maxServers, 3);

/**
 * Whether the default provider has no tool mode only because it was never
 * checked for this model: no recorded check, or one that found tools (the
 * back end then ignores it because the model or address changed since).
 */
export function toolsUnchecked(status: Obj | null, aiSettings: Obj): boolean {
  if (!status || status.available !== true || (status.toolMode !== null && status.toolMode !== undefined)) return false;
  const id = str(status.defaultProfileId);
  if (id === "") return false;
  const probes = isObj(aiSettings.agentProbe) ? aiSettings.agentProbe : {};
  const entry = isObj(probes[id]) ? probes[id] : null;
  if (entry === null) return true;
  return entry.result === "native" || (entry.result === "text" && status.allowTextFallback !== false);
}

/** What keeps the start button off, or null when the run can start. */
export function startGate(state: AgentState, goal: string, chosen: readonly string[], unchecked = false): string | null {
  const s = state.status;
  if (!s) return "agent.model.gateChecking";
  if (s.available !== true) return typeof s.message === "string" && s.message !== "" ? `=${s.message}` : BLOCK_TEXT[str(s.reason)] ?? "agent.model.gateCannotStart";
  if ((s.toolMode === null || s.toolMode === undefined) && !unchecked) return "agent.model.blockTools";
  if (goal.trim() === "") return "agent.model.gateNeedGoal";
  if (chosen.length === 0) return "agent.model.gateNeedServer";
  if (chosen.length > maxServersOf(s)) return "agent.model.gateMaxServers";
  const eligible = new Set((state.candidates ?? []).filter((c) => c.eligible === true).map((c) => str(c.sessionId)));
  if (chosen.some((id) => !eligible.has(id))) return "agent.model.gateBadServer";
  return null;
}

function StartForm({ store, state, activeSession, open }: { store: AgentStore; state: AgentState; activeSession: string | null; open: Open }) {
  const { t } = useI18n();
  const frame = useFrameState();
  const [goal, setGoal] = useState("");
  const [chosen, setChosen] = useState<string[] | null>(null);
  const [write, setWrite] = useState(false);
  const [limitsOpen, setLimitsOpen] = useState(false);
  // The window may have loaded its list before any session opened; the first
  // choice waits for the list this form asks for.
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    void store.loadCandidates().then(() => setLoaded(true));
    const timer = setInterval(() => void store.loadCandidates(), 3_000);
    return () => clearInterval(timer);
  }, [store]);
  const candidates = loaded ? state.candidates : null;
  useEffect(() => {
    if (candidates === null) return;
    const eligible = candidates.filter((c) => c.eligible === true).map((c) => str(c.sessionId));
    setChosen((prev) => {
      if (prev !== null) {
        const kept = prev.filter((id) => eligible.includes(id));
        return kept.length === prev.length ? prev : kept;
      }
      if (activeSession !== null && eligible.includes(activeSession)) return [activeSession];
      return eligible.length > 0 ? [eligible[0]!] : [];
    });
  }, [candidates, activeSession]);
  const selection = chosen ?? [];
  const status = state.status;
  const allowWrite = status?.allowWrite !== false;
  const max = maxServersOf(status);
  const limits = limitsOf(status);
  const aiSettings = section(frame.settings, "ai");
  const unchecked = toolsUnchecked(status, aiSettings);
  const gate = startGate(state, goal, selection, unchecked);
  // Writing is off by the administrator's policy, or else by the user's own setting.
  const aiPolicy = isObj(frame.policy?.ai) ? frame.policy.ai : {};
  const policyNoWrite = isObj(aiPolicy.agent) && aiPolicy.agent.allowWrite === false;
  const readOnlyText = policyNoWrite || !(isObj(aiSettings.agent) && aiSettings.agent.allowWrite === false)
    ? `🔒 ${t("agent.panel.policyReadOnly")}` : t("agent.panel.settingReadOnly");
  const start = () => {
    const args = [goal.trim(), selection, !(write && allowWrite), runLimits(limits)] as const;
    if (unchecked) void store.probeAndStart(str(status?.defaultProfileId), ...args);
    else void store.startRun(...args);
  };
  const toggle = (id: string) => setChosen(selection.includes(id) ? selection.filter((x) => x !== id) : selection.length >= max ? selection : [...selection, id]);
  return (
    <div className="agent-start">
      {status?.available === true && (status.toolMode === null || status.toolMode === undefined) && (
        <p className={unchecked ? "agent-info" : "agent-warn"}>{t(unchecked ? "agent.model.toolsUnchecked" : "agent.model.blockTools")}
          {" "}<button type="button" onClick={() => open("ai.profiles")}>{t("agent.start.providerSettings")}</button></p>
      )}
      {state.startError && (
        <p role="alert" className="agent-error">
          {state.startError.message || t(BLOCK_TEXT[state.startError.rule] ?? "agent.model.gateCannotStart")}
          <button type="button" aria-label={t("agent.copy.dismiss")} onClick={() => store.clearStartError()}>×</button>
        </p>
      )}
      <ul className="agent-candidates" aria-label={t("agent.start.servers")}>
        {(candidates ?? []).map((c) => {
          const id = str(c.sessionId);
          const at = selection.indexOf(id);
          const grade = str(c.grade, "unset");
          const blocked = c.eligible !== true;
          const block = isObj(c.blocked) ? c.blocked : {};
          const badge = grade === "unset" ? t("agent.start.gradeUnset") : GRADE_SHORT[grade] ?? grade;
          // The grade's full name stands in for missing facts, unless the badge already says just that.
          const gradeName = gradeLabels[grade] ?? grade;
          const sub = blocked ? str(block.message) || t(BLOCK_TEXT[str(block.rule)] ?? "agent.model.blockServer")
            : [str(c.os), c.viaJump === true ? t("agent.start.viaJump") : "", c.agentForward === true ? t("agent.start.agentForward") : ""].filter((x) => x !== "").join(" · ") || (gradeName !== badge ? gradeName : "");
          return (
            <li key={id}>
              <button type="button" role="checkbox" aria-checked={at >= 0} disabled={blocked || (at < 0 && selection.length >= max)} onClick={() => toggle(id)}>
                <span className={`agent-grade agent-grade-${grade}`}>{badge}</span>
                {" "}{str(c.name)}{at >= 0 && <span className="agent-alias"> s{at + 1}</span>}
                {sub !== "" && <small className="agent-muted">{sub}</small>}
              </button>
            </li>
          );
        })}
      </ul>
      <label>
        {t("agent.copy.goalLabel")}
        <textarea value={goal} maxLength={GOAL_MAX} placeholder={t("agent.copy.goalPlaceholder")} onChange={(e) => setGoal(e.target.value.slice(0, GOAL_MAX))} />
      </label>
      <div className="agent-mode-switch" role="radiogroup">
        <label><input type="radio" checked={!write || !allowWrite} onChange={() => setWrite(false)} /> {t("agent.copy.modeReadOnly")}</label>
        <label><input type="radio" disabled={!allowWrite} checked={write && allowWrite} onChange={() => setWrite(true)} /> {t("agent.copy.modeWrite")}</label>
        <small className="agent-muted">{!allowWrite ? (
          <>{readOnlyText}{!policyNoWrite && <> <button type="button" className="agent-link" onClick={() => open("ai.agent")}>{t("agent.start.agentSettings")}</button></>}</>
        ) : write ? t("agent.copy.modeWriteHint") : t("agent.copy.modeReadOnlyHint")}</small>
      </div>
      <details open={limitsOpen} onToggle={(e) => setLimitsOpen((e.target as HTMLDetailsElement).open)}>
        <summary>{t("agent.start.limits", {
          label: t("agent.copy.limitsLine"), steps: num(limits.maxSteps, 20), minutes: num(limits.maxMinutes, 30),
          usage: num(limits.usageLimit, 200_000), timeout: num(limits.commandTimeoutSec, 60), kb: num(limits.outputLimitKb, 16),
        })}</summary>
        <p>{t("agent.start.limitsNote")} <button type="button" className="agent-link" onClick={() => open("ai.agent")}>{t("agent.start.limitsChange")}</button></p>
      </details>
      <div className="agent-start-row">
        <span className="agent-gate">{gate === null ? "" : gate.startsWith("=") ? gate.slice(1) : t(gate)}</span>
        <button type="button" className="agent-primary" disabled={gate !== null || state.starting}
          onClick={start}>
          {state.starting ? t("agent.copy.starting") : t("agent.copy.start")}
        </button>
      </div>
    </div>
  );
}

/** Sent text with the redaction masks picked out. */
function SentText({ text }: { text: string }) {
  const parts = maskParts(text);
  return <pre className="agent-output">{parts.map((p, i) => (i % 2 === 1 ? <mark key={i}>{p}</mark> : p))}</pre>;
}

function ExecBlock({ store, runId, step }: { store: AgentStore; runId: string; step: StepEntry }) {
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<"local" | "sent">("local");
  const [raw, setRaw] = useState<{ stdout: string; stderr: string } | null | "loading" | undefined>(undefined);
  const exec = step.exec!;
  const result = exec.result;
  useEffect(() => {
    if (!open || tab !== "local" || !result || raw !== undefined) return;
    setRaw("loading");
    void store.raw(runId, step.toolCallId).then(setRaw);
  }, [open, tab, result, raw, store, runId, step.toolCallId]);
  const sent = exec.sent;
  const bytes = result && isObj(result.bytes) ? result.bytes : {};
  const total = num(bytes.out) + num(bytes.err);
  const redacted = sent && isObj(sent.redacted) ? Object.values(sent.redacted).reduce<number>((n, v) => n + num(v), 0) : 0;
  let summary: string;
  let bad = false;
  if (!result) summary = t("agent.model.stateRunning");
  else if (typeof result.error === "string" && result.error !== "") { summary = result.error; bad = true; }
  else {
    const head = result.timedOut === true ? t("agent.model.execTimedOut") : result.cancelled === true ? t("agent.model.execStopped")
      : typeof result.signal === "string" && result.signal !== "" ? t("agent.model.execSignal", { signal: result.signal })
      : t("agent.model.execExitCode", { code: typeof result.exitCode === "number" ? String(result.exitCode) : "?" });
    bad = result.exitCode !== 0;
    summary = [head, fmtSeconds(num(result.durationMs)), total === 0 ? t("agent.model.execNoOutput") : t("agent.model.execOutput", { size: fmtBytes(total) })].join(" \u00b7 ");
  }
  let local: string;
  if (raw && raw !== "loading") local = raw.stdout + raw.stderr;
  else local = exec.tailOut + exec.tailErr;
  return (
    <div className="agent-exec">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)}>{t("agent.timeline.output")}</button>
      <span className={bad ? "agent-bad" : undefined}>{summary}</span>
      {sent?.truncated === true && <span className="agent-badge">{t("agent.timeline.trimmed")}</span>}
      {sent?.vaultHit === true && <span className="agent-badge" data-tip={t("agent.timeline.vaultTitle")}>{t("agent.timeline.vaultBadge")}</span>}
      {sent?.withheld === true && <span className="agent-badge">{t("agent.timeline.withheld")}</span>}
      {sent && <span className="agent-muted">{redacted > 0 ? t("ai.model.redactedCount", { count: redacted }) : t("agent.model.noRedaction")}</span>}
      {result?.remoteMayContinue === true && (
        <p className="agent-warn">{result.timedOut === true ? t("agent.timeline.timedOut") : t("agent.timeline.stopped")} {t("agent.copy.remoteMayContinue")}</p>
      )}
      {open && (
        <div>
          <div role="tablist">
            <button type="button" role="tab" aria-selected={tab === "local"} onClick={() => setTab("local")}>{t("agent.copy.rawLocal")}</button>
            <button type="button" role="tab" aria-selected={tab === "sent"} disabled={!sent} onClick={() => setTab("sent")}>{t("agent.copy.rawSent")}</button>
          </div>
          {tab === "local"
            ? (raw === null && exec.tailOut === "" && exec.tailErr === "" ? <p className="agent-muted">{t("agent.copy.rawGone")}</p>
              : local === "" ? <p className="agent-muted">{t("agent.timeline.noOutput")}</p> : <OutputBox text={local} />)
            : <SentText text={str(sent?.text)} />}
        </div>
      )}
    </div>
  );
}

export function HandoffCard({ store, runId, entry, activeTab, ended }: {
  store: AgentStore; runId: string; entry: Extract<Entry, { kind: "handoff" }>; activeTab: string | null; ended: boolean;
}) {
  const { t } = useI18n();
  const frame = useFrameStore();
  const toast = useToast();
  const [problem, setProblem] = useState<string | null>(null);
  const handle = activeTab ? terminalHandle(activeTab) : undefined;
  function insert() {
    if (!handle) return;
    // Control characters go, and several lines only as one bracketed paste, so nothing runs before the user's Enter.
    const prepared = prepareInsert(entry.command, handle.isBracketedPaste());
    if ("errorKey" in prepared) { setProblem(t(prepared.errorKey)); return; }
    setProblem(null);
    handle.paste(prepared.text);
    handle.focus();
    store.handoff(runId, entry.toolCallId, "inserted");
  }
  async function copy() {
    try {
      await frame.api?.term.clipboardWrite(entry.command);
      toast.show({ tone: "success", text: t("agent.handoff.copied") });
      store.handoff(runId, entry.toolCallId, "copied");
    } catch {
      toast.show({ tone: "error", text: t("agent.handoff.copyFailed") });
    }
  }
  async function told() {
    const a = await store.interject(runId, t("agent.handoff.doneMessage"));
    if (a.ok) store.handoff(runId, entry.toolCallId, "told");
  }
  return (
    <div className="agent-handoff">
      <strong>{t("agent.handoff.title")}</strong>
      <p>{t("agent.handoff.body")}</p>
      <label>{t("agent.handoff.commandLabel")}<pre className="agent-output">{entry.command}</pre></label>
      {problem !== null && <p role="alert" className="agent-error">{problem}</p>}
      <button type="button" disabled={!handle || entry.done === "told"} data-tip={handle ? t("agent.handoff.insertTitle") : t("agent.handoff.noTab")} onClick={insert}>{t("agent.handoff.insert")}</button>
      <button type="button" onClick={() => void copy()}>{t("agent.handoff.copy")}</button>
      {/* An ended run reads no more notes, so there is nobody left to tell. */}
      {!ended && <button type="button" disabled={entry.done === "told"} onClick={() => void told()}>{entry.done === "told" ? t("agent.handoff.told") : t("agent.handoff.doneButton")}</button>}
    </div>
  );
}

/** The model's words, in the chat's Markdown subset (text nodes only); links ask before they open. */
function PlanText({ text, textMode }: { text: string; textMode: boolean }) {
  const chat = useChatStore();
  const prose = useMemo(() => (textMode ? planProse(text) : text), [text, textMode]);
  const blocks = useMemo(() => parseMarkdown(prose), [prose]);
  if (prose === "") return null;
  return (
    <div className="agent-plan">
      <MarkdownBlocks blocks={blocks} onLink={(href) => chat?.openLink(href)} code={(b) => <pre className="agent-output"><code>{b.text}</code></pre>} />
    </div>
  );
}

/** One time line entry; entries are immutable, so unchanged ones are not rendered again while output streams. */
const EntryView = memo(function EntryView({ store, runId, steps, entry, activeTab, textMode, readOnly, ended }: {
  store: AgentStore; runId: string; steps: number; entry: Entry; activeTab: string | null; textMode: boolean; readOnly: boolean; ended: boolean;
}) {
  const { t } = useI18n();
  switch (entry.kind) {
    case "plan": return <PlanText text={entry.text} textMode={textMode} />;
    case "user": return <p className="agent-user"><strong>{t("agent.timeline.me")}</strong> {entry.text}</p>;
    case "step": {
      const tool = str(entry.proposal.tool);
      const server = isObj(entry.proposal.server) ? entry.proposal.server : {};
      return (
        <div className={`agent-step agent-step-${entry.status}`}>
          <span className="agent-step-line">
            {TOOL_LABEL[tool] ? t(TOOL_LABEL[tool]) : tool} <span className="agent-alias">{str(server.alias)}{server.grade === "prod" ? ` ${GRADE_SHORT.prod}` : ""}</span>{" "}
            <span>{t(STATUS_LABEL[entry.status] ?? "agent.model.stateAwaiting")}</span> <code>{commandPreview(str(entry.proposal.command))}</code>
          </span>
          {entry.exec && <ExecBlock store={store} runId={runId} step={entry} />}
        </div>
      );
    }
    case "rejected": {
      const r = entry.rejection;
      const reason = str(r.reason);
      const tool = str(r.tool);
      // A read-only run offers the model no writing tool, so its call of one is refused as unknown.
      const readOnlyRefusal = readOnly && reason === "unknownTool" && tool === "run_command";
      return (
        <div className="agent-rejected">
          <strong>{readOnlyRefusal ? t("agent.timeline.readOnlyRefused") : (REJECT_REASONS as readonly string[]).includes(reason) ? t(`agent.reject.${reason}`) : reason}</strong>
          {[tool === "" ? "" : TOOL_LABEL[tool] ? t(TOOL_LABEL[tool]) : tool, typeof r.ruleName === "string" ? `${r.ruleName} (${str(r.ruleId)})` : "", t("agent.timeline.rejectedNote")]
            .filter((part) => part !== "").map((part) => ` \u00b7 ${part}`).join("")}
          <details><summary>{t("agent.timeline.rejectedSummary")}</summary>{str(r.message)}</details>
        </div>
      );
    }
    case "ask":
      return <p className="agent-ask"><strong>{t("agent.timeline.question")}</strong> {entry.question}{entry.answer !== null && <> · {t("agent.timeline.answer", { answer: entry.answer })}</>}</p>;
    case "handoff": return <HandoffCard store={store} runId={runId} entry={entry} activeTab={activeTab} ended={ended} />;
    case "notice": return <p className={entry.notice === "injectionHint" ? "agent-warn" : "agent-info"}>{entry.message}</p>;
    case "error": return <p className="agent-error">{t("agent.timeline.error")} {str(entry.error.message)}</p>;
    case "ended": {
      const ok = entry.reason === "done" || entry.reason === "userStop" || entry.reason === "stopAll";
      return (
        <div className={ok ? "agent-ended" : "agent-ended agent-bad"}>
          <strong>{t(END_LABEL[entry.reason] ?? "agent.model.endDefault")}</strong>
          {steps > 0 && <span className="agent-muted"> {t("agent.timeline.stepsRun", { steps })}</span>}
          {/* The model's last answer, in the chat's Markdown like its other words. */}
          <PlanText text={entry.summary} textMode={false} />
        </div>
      );
    }
  }
});

/** The question the dock's card asks: the time line shows it once answered. */
const openQuestion = (run: RunView, e: Entry) => e.kind === "ask" && e.answer === null && run.openAsk?.toolCallId === e.toolCallId;

/** The time line; stays at the bottom while the user has not scrolled up. */
function Timeline({ store, run, activeTab }: { store: AgentStore; run: RunView; activeTab: string | null }) {
  const box = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  // Where the time line last put itself: a scroll that ends at or below it
  // is its own (the output may have grown since) or a move back down.
  const placed = useRef(0);
  const frame = useRef(0);
  useLayoutEffect(() => {
    // Once a frame, however many commits it holds: reading the height lays
    // the page out at once, and a burst of output events would have each
    // passing text laid out in turn.
    if (!stick.current || frame.current !== 0) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = box.current;
      if (!el || !stick.current) return;
      el.scrollTop = el.scrollHeight;
      placed.current = el.scrollTop;
    });
  });
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  return (
    <div ref={box} className="agent-timeline" data-testid="agent-timeline"
      onScroll={(e) => {
        const el = e.currentTarget;
        stick.current = el.scrollTop >= placed.current - 1 || el.scrollHeight - el.scrollTop - el.clientHeight <= 40;
      }}>
      {run.timeline.filter((e) => !openQuestion(run, e)).map((e) => (
        <EntryView key={e.id} store={store} runId={run.runId} steps={e.kind === "ended" ? num(isObj(run.budget) ? run.budget.steps : 0) : 0} entry={e} activeTab={activeTab} textMode={run.toolMode === "text"} readOnly={run.readOnly} ended={run.state === "ended"} />
      ))}
    </div>
  );
}

function QuestionCard({ store, run }: { store: AgentStore; run: RunView }) {
  const { t } = useI18n();
  const [text, setText] = useState("");
  const composing = useRef(false);
  const ask = run.openAsk!;
  const send = (answer: string) => { if (answer.trim() !== "") void store.answer(run.runId, ask.toolCallId, answer.trim()); };
  return (
    <div className="agent-question">
      <p>{ask.question}</p>
      {ask.choices.map((c) => <button key={c} type="button" onClick={() => send(c)}>{c}</button>)}
      <textarea placeholder={t("agent.ask.answerPh")} value={text} onChange={(e) => setText(e.target.value)}
        onCompositionStart={() => { composing.current = true; }} onCompositionEnd={() => { composing.current = false; }}
        onKeyDown={(e) => { if (e.key === "Enter" && !e.shiftKey && !composing.current && !e.nativeEvent.isComposing) { e.preventDefault(); send(text); } }} />
      <small className="agent-muted">{t("agent.ask.keyHint")}</small>
      <button type="button" disabled={text.trim() === ""} onClick={() => send(text)}>{t("agent.ask.send")}</button>
    </div>
  );
}

const CONTINUE: Readonly<Record<string, { label: string; tip: string; word: string }>> = {
  approvalExpired: { label: "agent.model.btnRecheck", tip: "agent.model.btnRecheckTip", word: "recheck" },
  connectionLost: { label: "agent.model.btnResume", tip: "agent.model.btnResumeTip", word: "resume" },
  providerError: { label: "agent.model.btnRetry", tip: "agent.model.btnRetryTip", word: "retry" },
  stepLimit: { label: "agent.model.btnMoreSteps", tip: "agent.model.btnMoreStepsTip", word: "moreSteps" },
  failureStreak: { label: "agent.model.btnContinue", tip: "agent.model.btnContinueTip", word: "afterFailures" },
};

function PauseCard({ store, run }: { store: AgentStore; run: RunView }) {
  const { t } = useI18n();
  const pause = run.pause ?? "";
  const label = t(PAUSE_LABEL[pause] ?? "agent.model.pauseDefault");
  const message = run.pauseMessage ?? "";
  const action = CONTINUE[pause];
  // The error that paused the run is on the time line already.
  const told = run.lastError ? str(run.lastError.error.message) : null;
  return (
    <div className="agent-pause">
      {message.includes(label) ? <strong>{message}</strong> : <p><strong>{label}</strong>{message !== "" && message !== told ? ` ${message}` : ""}</p>}
      {action && <button type="button" data-tip={t(action.tip)} onClick={() => void store.continueRun(run.runId, action.word)}>{t(action.label, { steps: MORE_STEPS })}</button>}
      <button type="button" onClick={() => void store.stop(run.runId)}>{t("agent.model.btnEnd")}</button>
    </div>
  );
}

function NoteBox({ store, run }: { store: AgentStore; run: RunView }) {
  const { t } = useI18n();
  const [text, setText] = useState("");
  const composing = useRef(false);
  const send = async () => {
    const v = text.trim();
    if (v === "") return;
    const a = await store.interject(run.runId, v);
    if (a.ok) setText("");
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && !e.shiftKey && !composing.current && !e.nativeEvent.isComposing) { e.preventDefault(); void send(); }
  };
  return (
    <div className="agent-notebox">
      <input aria-label={t("agent.panel.interjectAria")} placeholder={t("agent.panel.interjectAria")} value={text} maxLength={1_000}
        onChange={(e) => setText(e.target.value)} onKeyDown={onKey}
        onCompositionStart={() => { composing.current = true; }} onCompositionEnd={() => { composing.current = false; }} />
      <button type="button" disabled={text.trim() === ""} onClick={() => void send()}>{t("agent.panel.interjectSend")}</button>
    </div>
  );
}

function Meter({ label, value, limit, text, tip }: { label: string; value: number; limit: number; text: string; tip: string }) {
  const pct = meterPercent(value, limit);
  return (
    <div className={`agent-meter${pct >= 80 ? " agent-meter-warn" : ""}`} data-tip={tip}>
      <span>{label}</span> <span className="agent-bar"><span style={{ width: `${pct}%` }} /></span> <span>{text}</span>
    </div>
  );
}

function GrantBand({ store, run, grant }: { store: AgentStore; run: RunView; grant: Obj }) {
  const { t } = useI18n();
  const [now, setNow] = useState(Date.now());
  useEffect(() => { const timer = setInterval(() => setNow(Date.now()), 1_000); return () => clearInterval(timer); }, []);
  const server = isObj(grant.server) ? grant.server : {};
  const tool = str(grant.tool);
  return (
    <div className="agent-band">
      {t("agent.copy.autoBandLead")} {str(server.alias)} {str(grant.scopeDir)} {TOOL_LABEL[tool] ? t(TOOL_LABEL[tool]) : tool}{" "}
      {t("agent.grantBar.left", { uses: num(grant.usesLeft), time: minSec(num(grant.expiresAt) - now) })}
      <button type="button" onClick={() => void store.revokeGrant(run.runId, str(grant.grantId))}>{t("agent.copy.autoBandRevoke")}</button>
    </div>
  );
}

/** The last approved step that waits for its server's connection, when nothing else is open. */
function waitingStep(run: RunView): StepEntry | null {
  if (run.state === "ended" || run.state === "paused" || run.openProposal || run.openAsk) return null;
  for (let i = run.timeline.length - 1; i >= 0; i--) {
    const e = run.timeline[i]!;
    if (e.kind === "step") return e.waitsFor !== null && e.exec === null ? e : null;
  }
  return null;
}

/** What an approved command waits for: an MCP request on the same server, linked, or a command running there. */
function SlotWait({ step }: { step: StepEntry }) {
  const { t } = useI18n();
  const frame = useFrameStore();
  const mcp = useMcpStore();
  const { inbox } = useMcp(mcp);
  useEffect(() => { void mcp?.init(); }, [mcp]);
  const server = isObj(step.proposal.server) ? step.proposal.server : {};
  const name = str(server.name, str(server.alias));
  const holder = inbox.items.find((i) => i.source !== "builtin" && isObj(i.server) && i.server.sessionId === step.waitsFor);
  if (!holder) return <p className="agent-info" role="status">{t("agent.panel.waitsForCommand", { server: name })}</p>;
  const client = isObj(holder.client) ? holder.client : {};
  return (
    <p className="agent-info" role="status">
      {t("agent.panel.waitsForRequest", { server: name, client: guardText(str(client.displayName)) || t("mcp.inbox.externalAgent") })}{" "}
      <button type="button" className="agent-link" onClick={() => { mcp?.pick(str(holder.requestId)); openRequests(frame); }}>
        {t("agent.panel.openRequest")}
      </button>
    </p>
  );
}

function RunPanel({ store, state, run, activeTab }: { store: AgentStore; state: AgentState; run: RunView; activeTab: string | null }) {
  const { t } = useI18n();
  const [picking, setPicking] = useState(false);
  const ended = run.state === "ended";
  const b = run.budget ?? {};
  const usage = isObj(b.usage) ? num(b.usage.in) + num(b.usage.out) : 0;
  const inRun = new Set(run.servers.map((s) => str(s.sessionId)));
  const addable = (state.candidates ?? []).filter((c) => c.eligible === true && !inRun.has(str(c.sessionId)));
  const maxServers = num(run.limits.maxServers, maxServersOf(state.status));
  const pauseLabel = run.pause ? ` · ${t(PAUSE_LABEL[run.pause] ?? "agent.model.pauseDefault")}` : "";
  const endLabel = ended ? ` · ${t(END_LABEL[run.endReason ?? ""] ?? "agent.model.endDefault")}` : "";
  const waiting = waitingStep(run);
  let dock: ReactElement;
  if (run.openAsk && !ended) dock = <QuestionCard store={store} run={run} />;
  else if (run.state === "paused") dock = <PauseCard store={store} run={run} />;
  else if (run.openProposal) {
    const card = run.openProposal;
    dock = <ApprovalCard key={`${str(card.toolCallId)}:${str(card.commandSha256)}`} store={store} runId={run.runId} card={card}
      servers={run.servers} allowSessionApproval={state.status?.allowSessionApproval === true} />;
  } else if (ended) dock = <button type="button" onClick={() => store.closeRun(run.runId)}>{t("agent.copy.newRun")}</button>;
  else if (waiting) dock = <SlotWait step={waiting} />;
  else dock = <p className="agent-muted">{t("agent.panel.noOpenCard")}</p>;
  return (
    <div className="agent-run">
      <p className="agent-goal">{run.goal}</p>
      <div className="agent-servers">
        {run.servers.map((s) => {
          const grade = str(s.grade, "unset");
          const disabled = isObj(s.disabled) ? s.disabled : null;
          return (
            <span key={str(s.alias)} className="agent-server-chip">
              <span className={`agent-grade agent-grade-${grade}`}>{grade === "unset" ? t("agent.panel.gradeUnset") : GRADE_SHORT[grade] ?? grade}</span>
              {" "}{str(s.name)} <span className="agent-alias">{str(s.alias)}</span>
              {disabled && <span className="agent-bad" data-tip={str(disabled.message)}> {t("agent.panel.disabled")}</span>}
            </span>
          );
        })}
        {!ended && run.servers.length < maxServers && addable.length > 0 && (
          <span className="agent-add">
            <button type="button" aria-expanded={picking} onClick={() => setPicking(!picking)}>{t("agent.panel.addServer")}</button>
            {picking && (
              <ul aria-label={t("agent.panel.pickServer")}>
                {addable.map((c) => (
                  <li key={str(c.sessionId)}><button type="button" onClick={() => { setPicking(false); void store.addServer(run.runId, str(c.sessionId)); }}>
                    {str(c.name)} [{GRADE_SHORT[str(c.grade)] ?? t("agent.panel.gradeUnset")}]
                  </button></li>
                ))}
              </ul>
            )}
          </span>
        )}
      </div>
      <div className={`agent-status agent-tone-${stateTone(run.state, run.endReason)}`}>
        <span>{waiting ? t("agent.panel.stateWaitsForServer") : t(STATE_LABEL[run.state] ?? "agent.model.statePlanning")}{pauseLabel}{endLabel}</span>
        <span className="agent-muted">
          {run.readOnly ? t("agent.panel.readOnly") : t("agent.panel.writable")} · {run.toolMode === "text" ? t("agent.panel.toolModeText") : t("agent.panel.toolModeNative")}
        </span>
        {!ended && <button type="button" data-tip={t("agent.copy.stopTitle")} onClick={() => void store.stop(run.runId)}>{t("agent.copy.stop")}</button>}
      </div>
      {run.gap && <p className="agent-muted">{t("agent.panel.resyncing")}</p>}
      {run.budget && (
        <div className="agent-meters">
          <Meter label={t("agent.model.meterSteps")} value={num(b.steps)} limit={num(b.stepLimit)} text={`${num(b.steps)}/${num(b.stepLimit)}`} tip={t("agent.model.meterStepsTip")} />
          <Meter label={t("agent.model.meterTime")} value={num(b.elapsedMs)} limit={num(b.timeLimitMs)} text={`${minSec(num(b.elapsedMs))}/${minSec(num(b.timeLimitMs))}`} tip={t("agent.model.meterTimeTip")} />
          <Meter label={b.usageEstimated === true ? t("agent.model.meterUsageEst") : t("agent.model.meterUsage")} value={usage} limit={num(b.usageLimit)}
            text={`${usage}/${num(b.usageLimit)}`} tip={b.usageEstimated === true ? t("agent.model.meterUsageEstTip") : t("agent.model.usageIo", { in: isObj(b.usage) ? num(b.usage.in) : 0, out: isObj(b.usage) ? num(b.usage.out) : 0 })} />
        </div>
      )}
      {run.grants.map((g) => <GrantBand key={str(g.grantId)} store={store} run={run} grant={g} />)}
      <Timeline store={store} run={run} activeTab={activeTab} />
      <div className="agent-dock">{dock}</div>
      {!ended && run.state !== "paused" && !run.openProposal && !run.openAsk && <NoteBox store={store} run={run} />}
    </div>
  );
}

export function AgentPanel() {
  const frame = useFrameStore();
  const store = useAgentStore();
  const state = useAgent(store);
  const target = useTarget(frame);
  const { t } = useI18n();
  useEffect(() => { void store?.init(); }, [store]);
  if (!store) return null;
  const open: Open = (row) => { void frame.openSettings({ category: "ai", row }); };
  const status = state.status;
  if (!state.ready || !status) return <p className="agent-loading">{t("agent.panel.loading")}</p>;
  const run = state.activeRunId ? state.runs[state.activeRunId] : undefined;
  const reason = str(status.reason);
  if (!run && status.available !== true && (reason === "policy" || reason === "disabled" || reason === "noProfile")) {
    const message = str(status.message);
    return (
      <div className="agent-full">
        {reason === "policy" && <><span aria-hidden="true">🔒</span><h3>{t("agent.copy.policyLockTitle")}</h3><p>{message}</p></>}
        {reason === "disabled" && <><h3>{t("agent.copy.disabledTitle")}</h3><p>{message || t("agent.copy.disabledBody")}</p>
          <button type="button" onClick={() => open("ai.agent")}>{t("agent.copy.openSettings")}</button></>}
        {reason === "noProfile" && <><h3>{t("agent.panel.addProvider")}</h3><p>{message}</p>
          <button type="button" onClick={() => open("ai.profiles")}>{t("agent.copy.openSettings")}</button></>}
      </div>
    );
  }
  if (!run && status.noticeNeeded === true && !state.noticeShown) {
    return (
      <div className="agent-notice">
        <h3>{t("agent.copy.noticeTitle")}</h3>
        <p>{t("agent.copy.startLead")}</p>
        <p>{t("agent.copy.limitNotice")}</p>
        <p>{t("agent.copy.noticeEmergency")} <button type="button" className="agent-link" onClick={() => { void frame.openSettings({ category: "shortcuts", row: "shortcut.aiAgentStopAll" }); }}>{t("agent.notice.openShortcuts")}</button></p>
        <p className="agent-muted">{t("agent.copy.noticeAckHint")}</p>
        <button type="button" className="agent-primary" onClick={() => store.ackNotice()}>{t("agent.copy.noticeAck")}</button>
      </div>
    );
  }
  return (
    <div className="agent-panel">
      <div className="agent-top">
        {state.isMock && <span className="agent-badge" data-tip={t("agent.copy.mockHint")}>{t("agent.copy.mockBadge")}</span>}
        {status.stopAllLatched === true && (
          <p className="agent-warn">{t("agent.copy.stopAllLatched")} <button type="button" onClick={() => void store.rearm()}>{t("agent.copy.rearm")}</button></p>
        )}
        {state.notice !== null && (
          <p role="alert" className="agent-error">{state.notice} <button type="button" aria-label={t("agent.copy.dismiss")} onClick={() => store.dismissNotice()}>×</button></p>
        )}
        <div className="agent-title-row">
          <strong>{t("agent.copy.modeAgent")}</strong>
          <button type="button" data-tip={t("agent.copy.stopAllTitle")} onClick={() => void store.stopAll()}>{t("agent.copy.stopAll")}</button>
        </div>
      </div>
      {run ? <RunPanel store={store} state={state} run={run} activeTab={target?.sessionId ? target.tabId : null} />
        : <StartForm store={store} state={state} activeSession={target?.sessionId ?? null} open={open} />}
    </div>
  );
}
