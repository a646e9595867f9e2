/*
 * Pure reducers of a run view: building it from a snapshot, applying one run
 * event, and the sequence rule that decides whether an event applies at all.
 */
import { isObj, keepTail, list, num, str, type Entry, type Exec, type Obj, type OpenAsk, type RunView, type StepEntry } from "./model";

const texts = (v: unknown): string[] => list(v).filter((x): x is string => typeof x === "string");
const objs = (v: unknown): Obj[] => list(v).filter(isObj);

function askOf(v: unknown): OpenAsk | null {
  if (!isObj(v)) return null;
  return { toolCallId: str(v.toolCallId), question: str(v.question), choices: texts(v.choices) };
}

const stepEntry = (id: string, at: number, proposal: Obj): StepEntry => ({
  id, at, kind: "step", step: num(proposal.step), toolCallId: str(proposal.toolCallId), proposal,
  status: "open", by: null, grantId: null, note: false, exec: null, waitsFor: null,
});

/** Index of the latest step entry of a tool call, or -1. */
function stepIndex(timeline: readonly Entry[], toolCallId: string): number {
  for (let i = timeline.length - 1; i >= 0; i--) {
    const e = timeline[i]!;
    if (e.kind === "step" && e.toolCallId === toolCallId) return i;
  }
  return -1;
}

function withStep(timeline: readonly Entry[], index: number, patch: Partial<StepEntry>): Entry[] {
  const copy = [...timeline];
  copy[index] = { ...(copy[index] as StepEntry), ...patch };
  return copy;
}

/**
 * The time line without its last entry when that is the model's text the run
 * ended with: a plain last answer comes both as text and as the summary, and
 * the ended line shows it once.
 */
function withoutEcho(timeline: readonly Entry[], summary: string): readonly Entry[] {
  const last = timeline[timeline.length - 1];
  return summary !== "" && last?.kind === "plan" && last.text.trim() === summary.trim() ? timeline.slice(0, -1) : timeline;
}

function snapshotEntries(raw: unknown, endReason: string): Entry[] {
  const out: Entry[] = [];
  for (const e of objs(raw)) {
    const id = `s${num(e.seq)}`;
    const at = num(e.at);
    switch (e.type) {
      case "text": out.push({ id, at, kind: "plan", step: num(e.step), text: str(e.text) }); break;
      case "proposal": if (isObj(e.proposal)) out.push(stepEntry(id, at, e.proposal)); break;
      case "rejected": if (isObj(e.rejection)) out.push({ id, at, kind: "rejected", rejection: e.rejection }); break;
      case "decision": {
        const i = stepIndex(out, str(e.toolCallId));
        if (i >= 0) out[i] = { ...(out[i] as StepEntry), status: str(e.decision) };
        break;
      }
      case "execWait": {
        const i = stepIndex(out, str(e.toolCallId));
        if (i >= 0) out[i] = { ...(out[i] as StepEntry), waitsFor: str(e.sessionId) };
        break;
      }
      case "exec": {
        const i = stepIndex(out, str(e.toolCallId));
        if (i >= 0) {
          const exec: Exec = { startedAt: at, tailOut: "", tailErr: "", result: isObj(e.result) ? e.result : null, sent: isObj(e.sent) ? e.sent : null };
          out[i] = { ...(out[i] as StepEntry), exec, waitsFor: null };
        }
        break;
      }
      case "ask": out.push({ id, at, kind: "ask", toolCallId: str(e.toolCallId), question: str(e.text), choices: [], answer: null }); break;
      case "handoff": out.push({ id, at, kind: "handoff", toolCallId: str(e.toolCallId), command: str(e.text), serverAlias: "", guard: null, done: null }); break;
      case "notice": out.push({ id, at, kind: "notice", notice: "notice", message: str(e.text) }); break;
      case "error": out.push({ id, at, kind: "error", error: { code: "failed", message: str(e.text) }, retryable: false }); break;
      case "ended": {
        const summary = str(e.text);
        out.splice(0, out.length, ...withoutEcho(out, summary));
        out.push({ id, at, kind: "ended", reason: endReason, summary });
        break;
      }
      default: break;
    }
  }
  return out;
}

/** A run view rebuilt from the back end's snapshot. */
export function fromSnapshot(snap: Obj, runId?: string): RunView {
  const timeline = snapshotEntries(snap.timeline, str(snap.endReason, "done"));
  const state = str(snap.state);
  // The back end reports 0 both before and after its first event; with nothing
  // recorded yet, event 0 must still apply (re-applying a state event is harmless).
  const reported = num(snap.lastSeq);
  const lastSeq = reported === 0 && list(snap.timeline).length === 0 ? -1 : reported;
  return {
    runId: runId ?? str(snap.runId),
    goal: str(snap.goal),
    state,
    pause: state === "paused" && typeof snap.pause === "string" ? snap.pause : null,
    pauseMessage: null,
    endReason: typeof snap.endReason === "string" ? snap.endReason : null,
    summary: null,
    profileId: str(snap.profileId),
    provider: str(snap.provider),
    model: str(snap.model),
    toolMode: str(snap.toolMode, "native"),
    readOnly: snap.readOnly !== false,
    servers: objs(snap.servers),
    budget: isObj(snap.budget) ? snap.budget : null,
    limits: isObj(snap.limits) ? snap.limits : {},
    grants: objs(snap.grants),
    openProposal: isObj(snap.openProposal) ? snap.openProposal : null,
    openAsk: askOf(snap.openAsk),
    timeline,
    startedAt: num(snap.startedAt),
    lastSeq,
    gap: false,
    lastError: null,
  };
}

/** Applies one event's effect; the sequence rule is `receive`'s. Unknown kinds change nothing. */
export function applyEvent(view: RunView, ev: Obj): RunView {
  const seq = num(ev.seq);
  const id = `e${seq}`;
  const at = num(ev.at);
  const tl = view.timeline;
  const call = str(ev.toolCallId);
  switch (ev.kind) {
    case "state": {
      const state = str(ev.state, view.state);
      const paused = state === "paused";
      return {
        ...view, state,
        pause: paused && typeof ev.pause === "string" ? ev.pause : null,
        pauseMessage: paused && typeof ev.message === "string" ? ev.message : null,
        lastError: paused ? view.lastError : null,
      };
    }
    case "text": {
      const step = num(ev.step);
      const last = tl[tl.length - 1];
      if (last && last.kind === "plan" && last.step === step) {
        return { ...view, timeline: [...tl.slice(0, -1), { ...last, text: last.text + str(ev.text) }] };
      }
      return { ...view, timeline: [...tl, { id, at, kind: "plan", step, text: str(ev.text) }] };
    }
    case "proposal": {
      if (!isObj(ev.proposal)) return view;
      const card = ev.proposal;
      const i = stepIndex(tl, str(card.toolCallId));
      const timeline = i >= 0 ? withStep(tl, i, { proposal: card, status: "open" }) : [...tl, stepEntry(id, at, card)];
      return { ...view, timeline, openProposal: card, state: "awaitingApproval" };
    }
    case "rejected": {
      if (!isObj(ev.rejection)) return view;
      const entry: Entry = { id, at, kind: "rejected", rejection: ev.rejection };
      const closes = view.openProposal !== null && str(view.openProposal.toolCallId) === str(ev.rejection.toolCallId);
      const i = closes ? stepIndex(tl, str(ev.rejection.toolCallId)) : -1;
      const base = i >= 0 ? withStep(tl, i, { status: "rejected" }) : tl;
      return { ...view, timeline: [...base, entry], openProposal: closes ? null : view.openProposal };
    }
    case "decision": {
      const i = stepIndex(tl, call);
      if (i < 0) return view;
      const timeline = withStep(tl, i, {
        status: str(ev.decision), by: typeof ev.by === "string" ? ev.by : null,
        grantId: typeof ev.grantId === "string" ? ev.grantId : null, note: ev.note === true,
      });
      const closes = view.openProposal !== null && str(view.openProposal.toolCallId) === call;
      return { ...view, timeline, openProposal: closes ? null : view.openProposal };
    }
    case "execWait": {
      const i = stepIndex(tl, call);
      return i < 0 ? view : { ...view, timeline: withStep(tl, i, { waitsFor: str(ev.sessionId) }) };
    }
    case "execStart": {
      const i = stepIndex(tl, call);
      if (i < 0) return view;
      return { ...view, timeline: withStep(tl, i, { exec: { startedAt: num(ev.startedAt, at), tailOut: "", tailErr: "", result: null, sent: null }, waitsFor: null }) };
    }
    case "execOutput": {
      const i = stepIndex(tl, call);
      if (i < 0) return view;
      const step = tl[i] as StepEntry;
      const exec = step.exec ?? { startedAt: at, tailOut: "", tailErr: "", result: null, sent: null };
      const text = str(ev.text);
      const patched = ev.stream === "err" ? { ...exec, tailErr: keepTail(exec.tailErr, text) } : { ...exec, tailOut: keepTail(exec.tailOut, text) };
      return { ...view, timeline: withStep(tl, i, { exec: patched }) };
    }
    case "execEnd": {
      const i = stepIndex(tl, call);
      if (i < 0) return view;
      const step = tl[i] as StepEntry;
      const exec = step.exec ?? { startedAt: at, tailOut: "", tailErr: "", result: null, sent: null };
      return { ...view, timeline: withStep(tl, i, { exec: { ...exec, result: isObj(ev.result) ? ev.result : {}, sent: isObj(ev.sent) ? ev.sent : null } }) };
    }
    case "ask": {
      const ask: OpenAsk = { toolCallId: call, question: str(ev.question), choices: texts(ev.choices) };
      return { ...view, openAsk: ask, timeline: [...tl, { id, at, kind: "ask", ...ask, answer: null }] };
    }
    case "handoff":
      return {
        ...view,
        timeline: [...tl, { id, at, kind: "handoff", toolCallId: call, command: str(ev.command), serverAlias: str(ev.serverAlias), guard: isObj(ev.guard) ? ev.guard : null, done: null }],
      };
    case "budget":
      return isObj(ev.budget) ? { ...view, budget: ev.budget } : view;
    case "grant": {
      if (typeof ev.revokedGrantId === "string") return { ...view, grants: view.grants.filter((g) => g.grantId !== ev.revokedGrantId) };
      if (!isObj(ev.grant)) return view;
      const grant = ev.grant;
      const found = view.grants.some((g) => g.grantId === grant.grantId);
      return { ...view, grants: found ? view.grants.map((g) => (g.grantId === grant.grantId ? grant : g)) : [...view.grants, grant] };
    }
    case "server": {
      if (!isObj(ev.server)) return view;
      const server = ev.server;
      const found = view.servers.some((s) => s.alias === server.alias);
      return { ...view, servers: found ? view.servers.map((s) => (s.alias === server.alias ? server : s)) : [...view.servers, server] };
    }
    case "notice":
      // The execution block already says that the stopped command may go on.
      if (ev.notice === "remoteMayContinue") return view;
      return { ...view, timeline: [...tl, { id, at, kind: "notice", notice: str(ev.notice), message: str(ev.message) }] };
    case "error": {
      const error = isObj(ev.error) ? ev.error : {};
      const retryable = ev.retryable === true;
      return { ...view, lastError: { error, retryable }, timeline: [...tl, { id, at, kind: "error", error, retryable }] };
    }
    case "ended": {
      const reason = str(ev.reason, "done");
      const summary = str(ev.summary);
      return {
        ...view, state: "ended", pause: null, pauseMessage: null, endReason: reason, summary,
        budget: isObj(ev.budget) ? ev.budget : view.budget, openProposal: null, openAsk: null, grants: [],
        timeline: [...withoutEcho(tl, summary), { id, at, kind: "ended", reason, summary }],
      };
    }
    default:
      return view;
  }
}

export interface Received {
  readonly view: RunView;
  /** The view has just fallen out of step: ask for one snapshot. */
  readonly askSnapshot: boolean;
}

/** The sequence rule: old events are skipped, a jump marks a gap, the next number applies. */
export function receive(view: RunView, ev: Obj): Received {
  const seq = num(ev.seq, -1);
  if (seq <= view.lastSeq) return { view, askSnapshot: false };
  if (seq > view.lastSeq + 1) return view.gap ? { view, askSnapshot: false } : { view: { ...view, gap: true }, askSnapshot: true };
  return { view: { ...applyEvent(view, ev), lastSeq: seq }, askSnapshot: false };
}
