/*
 * The expanded approval card of an external agent's request. Approve opens
 * only while the card is in front of the user (shown in a focused, visible
 * window for a second) and its delay has run; the back end checks the same
 * again. The parent keys this view by request id and command digest, so an
 * edited command starts with a fresh view and fresh delays.
 */
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { badgesOf, guardAction, isRisky, riskLevel, ruleList, scanCommand } from "../ai/agent/card";
import { CommandView, KeyHints, LineDiff, RiskStrip } from "../ai/agent/CardParts";
import { GRADE_SHORT, NOTE_MAX } from "../ai/agent/model";
import { tRich, useI18n } from "../i18n";
import { Icon } from "../ui/Icon";
import {
  approveBlock, approveFill, approveLabel, blockText, delayLeft, kindText, newCardView, readTotalOver, tenths, toolLabel, typeNameTarget,
  withVisibility, type CardView,
} from "./cardModel";
import { countdown, guardText, isObj, type Obj } from "./model";
import type { McpStore } from "./store";
import "../ai/agent/agent.css";
import "./mcp.css";

const str = (v: unknown, fallback = ""): string => (typeof v === "string" ? v : fallback);
const num = (v: unknown, fallback = 0): number => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

/** The monotonic clock the card's delays count on. */
const monoNow = (): number => performance.now();

/** The card is in front of the user: the page is not hidden and the window has focus. */
const windowVisible = (): boolean => typeof document !== "undefined" && !document.hidden && document.hasFocus();

const hasHidden = (text: string) => scanCommand(text).hidden > 0;

/** Re-renders every `ms` milliseconds. */
function useTick(ms: number): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((n) => n + 1), ms);
    return () => clearInterval(timer);
  }, [ms]);
}

export interface McpApprovalCardProps {
  readonly store: McpStore;
  readonly doc: Obj;
}

export function McpApprovalCard({ store, doc }: McpApprovalCardProps) {
  const { t } = useI18n();
  const requestId = str(doc.requestId);
  const composing = useRef(false);
  const denyButton = useRef<HTMLButtonElement>(null);
  const [view, setView] = useState<CardView>(() => newCardView(doc, monoNow(), windowVisible()));
  const patch = (p: Partial<CardView>) => setView((v) => ({ ...v, ...p }));

  useEffect(() => {
    const report = () => {
      const visible = windowVisible();
      setView((v) => withVisibility(v, visible, monoNow()));
      store.cardShown(requestId, visible);
    };
    report();
    denyButton.current?.focus();
    window.addEventListener("focus", report);
    window.addEventListener("blur", report);
    document.addEventListener("visibilitychange", report);
    return () => {
      window.removeEventListener("focus", report);
      window.removeEventListener("blur", report);
      document.removeEventListener("visibilitychange", report);
      store.cardShown(requestId, false);
    };
  }, [store, requestId]);

  const now = monoNow();
  const wallNow = Date.now();
  const waiting = view.shownSince !== null && delayLeft(view, now) > 0;
  useTick(waiting ? 50 : 250);

  const command = str(doc.command);
  const server = isObj(doc.server) ? doc.server : {};
  const client = isObj(doc.client) ? doc.client : {};
  const flags = isObj(doc.flags) ? doc.flags : {};
  const grade = str(server.grade, "unset");
  const badges = useMemo(() => badgesOf(doc), [doc]);
  const level = riskLevel(doc, badges);
  const action = guardAction(doc);
  const target = typeNameTarget(doc);
  const edited = doc.edited === true;
  const block = approveBlock(doc, view, now, wallNow);
  const expired = wallNow >= num(doc.expiresAt, Number.POSITIVE_INFINITY);
  const scan = scanCommand(command);
  const sensitiveOffered = doc.sensitiveAllowable === true && flags.sensitiveRead === true;
  const others = Array.isArray(flags.otherServers) ? flags.otherServers.filter((s): s is string => typeof s === "string") : [];
  const names = [str(client.displayName), str(client.claimedName), str(server.name)];
  const time = countdown(num(doc.expiresAt), wallNow);
  const rules = ruleList(doc);
  const busy = view.busy !== "none";

  async function approve() {
    if (view.mode === "edit") return recheck();
    if (block !== null) return;
    patch({ busy: "approving", error: null });
    const answer = await store.approve(doc, target !== null ? view.typed.trim() : null, view.allowSensitive && sensitiveOffered);
    if (answer.ok) return;
    const wait = answer.retryAfterMs > 0 ? ` ${t("mcp.approval.retryAfter", { wait: tenths(answer.retryAfterMs) })}` : "";
    const restart = answer.code === "tooEarly" || answer.code === "notFocused";
    const at = monoNow();
    setView((v) => ({
      ...v, busy: "none", error: `${answer.message}${wait}`,
      ...(restart ? { openedAt: at, shownSince: windowVisible() ? at : null } : {}),
    }));
  }

  async function deny(withNote: boolean) {
    if (busy) return;
    patch({ busy: "denying", error: null });
    const reply = await store.deny(requestId, withNote ? view.note : undefined);
    if (!reply.ok) patch({ busy: "none", error: reply.error?.message ?? t("mcp.store.denyFailed") });
  }

  async function recheck() {
    if (busy || expired) return;
    if (view.draft.trim() === "") { patch({ error: t("mcp.approval.emptyCommand") }); return; }
    patch({ busy: "rechecking", error: null });
    const reply = await store.edit(requestId, view.draft);
    // A changed command remounts this view; an unchanged one comes back to the card as it was.
    if (reply.ok) patch({ busy: "none", mode: "view", draft: command });
    else patch({ busy: "none", error: reply.error?.message ?? t("mcp.store.recheckFailed") });
  }

  async function continueConnection() {
    if (busy) return;
    patch({ busy: "continuing", error: null });
    const reply = await store.continueConnection(str(doc.connectionId));
    if (reply.ok) patch({ busy: "none", continued: true });
    else patch({ busy: "none", error: reply.error?.message ?? t("mcp.store.sendFailed") });
  }

  const cancelEdit = () => patch({ mode: "view", draft: command, error: null });

  function onCardKey(e: KeyboardEvent) {
    if (composing.current || e.nativeEvent.isComposing) return;
    const el = e.target as HTMLElement;
    if (el.dataset.noteBox === "1") return;
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) { e.preventDefault(); void approve(); return; }
    if (e.key === "Escape") {
      e.preventDefault();
      if (view.mode === "edit") cancelEdit();
      else void deny(false);
      return;
    }
    if (e.key === "Enter" && (el.dataset.approve === "1" || el.dataset.typedName === "1")) e.preventDefault();
  }

  function onNoteKey(e: KeyboardEvent) {
    if (composing.current || e.nativeEvent.isComposing) return;
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) { e.preventDefault(); e.stopPropagation(); void deny(true); }
    else if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); patch({ noteOpen: false }); }
  }

  const composeProps = { onCompositionStart: () => { composing.current = true; }, onCompositionEnd: () => { composing.current = false; } };
  const fill = Math.round(approveFill(view, now) * 100);
  const kb = flags.readTotalKb === null || flags.readTotalKb === undefined ? 256 : num(flags.readTotalKb, 256);
  const caption = toolLabel(doc.tool) + (typeof doc.script === "string" ? t("mcp.approval.scriptDiffers") : "");
  const path = isObj(doc.args) && typeof doc.args.path === "string" ? doc.args.path : null;

  return (
    <div className={`agent-card agent-risk-${level} mcp-approval`} role="group" aria-label={t("mcp.approval.cardLabel")}
      data-testid="mcp-approval" onKeyDown={onCardKey} {...composeProps}>
      <div className="mcp-approval-band">
        <span className="mcp-source"><Icon name="plug" size={12} /> {t("mcp.approval.source")}</span>
        <strong>{guardText(str(client.displayName))}</strong>
        <span className="agent-muted" data-tip={t("mcp.approval.clientIdTitle")}>{str(client.clientIdShort)}</span>
        <span className={`mcp-countdown-${time.level}`}>{time.text}</span>
        <span className="mcp-bar" aria-hidden="true"><span style={{ width: `${time.fraction * 100}%` }} /></span>
      </div>
      <div className="agent-card-head">
        <span className={`agent-grade agent-grade-${grade}`}>{grade === "unset" ? t("mcp.approval.gradeUnset") : GRADE_SHORT[grade] ?? grade}</span>
        {" "}<strong>{guardText(str(server.name))}</strong> <span className="agent-alias">{str(server.alias)}</span>
        {" "}<span>{kindText(doc)}</span>
      </div>
      <RiskStrip editing={view.mode === "edit"} level={level} action={action} badges={badges} />
      {doc.waitingPrevious === true && <div className="agent-info">{t("mcp.approval.waitingPrevious")}</div>}
      {names.some(hasHidden) && <div className="agent-warn" role="note">{t("mcp.approval.hiddenName")}</div>}
      {readTotalOver(doc) && !view.continued && (
        <div className="agent-warn" data-notice="readTotal">
          {tRich("mcp.approval.readTotal", { kb }, { b: (c) => <b>{c}</b> })}{" "}
          <button type="button" className="button" disabled={busy} onClick={() => void continueConnection()}>{t("mcp.approval.continue")}</button>
        </div>
      )}
      {flags.secretSearch === true && <div className="agent-warn">{t("mcp.approval.secretSearch")}</div>}
      {flags.priorOutput === true && (
        <div className="agent-warn">{others.length > 0 ? t("mcp.approval.priorOutput", { servers: others.join(", ") }) : t("mcp.approval.priorOutputOther")}</div>
      )}
      {flags.receivedSensitive === true && <div className="agent-warn">{t("mcp.approval.receivedSensitive")}</div>}
      {flags.injectionHint === true && <div className="agent-warn"><strong>{t("agent.copy.injectionTitle")}</strong> {t("agent.copy.injectionBody")}</div>}
      {view.mode === "view" && (scan.hidden > 0 || scan.foreign > 0 || num(flags.hiddenChars) > 0 || num(flags.nonAscii) > 0) && (
        <div className="agent-warn" role="note"><strong>{t("agent.copy.hiddenTitle")}</strong> {t("agent.copy.hiddenBody", { chars: scan.listed.join(", ") })}</div>
      )}
      {edited && <div className="agent-info">{t("mcp.approval.edited")}</div>}
      {view.mode === "view" ? (
        <>
          <p className="agent-muted">{caption}</p>
          <CommandView command={command} card={doc} />
          {edited && typeof doc.originalCommand === "string" && <DiffOrSame from={doc.originalCommand} to={command} />}
        </>
      ) : (
        <>
          <textarea aria-label={t("mcp.approval.editLabel")} value={view.draft} autoFocus onChange={(e) => patch({ draft: e.target.value })} />
          <DiffOrSame from={command} to={view.draft} />
          <p className="agent-muted">{tRich("mcp.approval.recheckNote", {}, { b: (c) => <b>{c}</b> })}</p>
        </>
      )}
      <div className="agent-meta">
        <span>{t("mcp.approval.limitTimeout", { seconds: num(doc.timeoutSec) })}</span>{" · "}
        <span>{t("mcp.approval.limitOutput", { kb: num(doc.outputLimitKb) })}</span>
        {path !== null && <>{" · "}<span>{t("mcp.approval.path", { path: guardText(path) })}</span></>}
        {" "}<button type="button" className="agent-link" aria-expanded={view.detailsOpen} onClick={() => patch({ detailsOpen: !view.detailsOpen })}>
          {view.detailsOpen ? t("mcp.approval.detailsClose") : t("mcp.approval.detailsOpen")}
        </button>
      </div>
      {view.detailsOpen && (
        <div className="agent-details">
          <label>{t("mcp.approval.runsText")}<pre>{str(doc.script, command)}</pre></label>
          <p>{t("mcp.approval.toolLine", { tool: toolLabel(doc.tool), connection: str(doc.connectionId) })}</p>
        </div>
      )}
      {view.mode === "view" && action !== "allow" && rules.length > 0 && (
        <ul className="agent-rules">{rules.map((h, n) => <li key={n}>{str(h.name)} ({str(h.ruleId)}) {str(h.message)}</li>)}</ul>
      )}
      {target !== null && (
        <label className="agent-typed">
          {grade === "prod" ? t("mcp.approval.prodPrefix") : ""}{t("mcp.approval.typeName", { name: guardText(target) })}
          <input data-typed-name="1" value={view.typed} onChange={(e) => patch({ typed: e.target.value })} />
        </label>
      )}
      {sensitiveOffered && (
        <label>
          <input type="checkbox" checked={view.allowSensitive} onChange={(e) => patch({ allowSensitive: e.target.checked })} /> {t("mcp.approval.allowSensitive")}
        </label>
      )}
      {typeof doc.skipDeniedReason === "string" && doc.skipDeniedReason !== "" && (
        <p className="agent-muted">{t("mcp.approval.skipDenied", { reason: doc.skipDeniedReason })}</p>
      )}
      <p className="agent-muted">{t("mcp.copy.cardProvider")}</p>
      {view.error !== null && <p role="alert" className="agent-error">{view.error}</p>}
      {expired && <p className="agent-warn">{t("mcp.approval.expiredNote")}</p>}
      {view.noteOpen && (
        <div className="agent-note">
          <textarea data-note-box="1" autoFocus maxLength={NOTE_MAX} placeholder={t("mcp.approval.notePlaceholder")} aria-label={t("mcp.approval.notePlaceholder")}
            value={view.note} onChange={(e) => patch({ note: e.target.value.slice(0, NOTE_MAX) })} onKeyDown={onNoteKey} {...composeProps} />
          <button type="button" disabled={busy} onClick={() => void deny(true)}>{t("mcp.approval.denyWithReason")}</button>
        </div>
      )}
      <div className="agent-actions">
        <button type="button" ref={denyButton} disabled={busy} onClick={() => void deny(false)}>{t("mcp.approval.deny")}</button>
        {view.mode === "view"
          ? <button type="button" disabled={busy || expired} onClick={() => patch({ mode: "edit", draft: command, error: null })}>{t("mcp.approval.edit")}</button>
          : <button type="button" disabled={busy} onClick={cancelEdit}>{t("mcp.approval.editCancel")}</button>}
        <button type="button" data-approve="1" data-block={block ?? ""} data-tip={block !== null && view.mode === "view" ? blockText(block) : undefined}
          disabled={view.mode === "edit" ? busy || expired : block !== null}
          className={`mcp-approve ${isRisky(doc, level) ? "agent-danger" : "agent-primary"}`}
          onClick={() => void approve()}>
          <span className="mcp-approve-fill" style={{ width: `${fill}%` }} aria-hidden="true" />
          {approveLabel(doc, view, now)}
        </button>
      </div>
      <KeyHints esc={view.mode === "edit" ? t("mcp.approval.editCancel") : t("agent.copy.keysDeny")}
        approve={view.mode === "edit" ? t("mcp.model.approveEdited") : t("mcp.model.approve")} note={t("mcp.approval.denyNote")}
        onNote={() => patch({ noteOpen: true })} />
    </div>
  );
}

/** The line diff of an edit, or "No change" when the texts are equal. */
function DiffOrSame({ from, to }: { from: string; to: string }) {
  const { t } = useI18n();
  if (from === to) return <p className="agent-muted">{t("mcp.approval.noChange")}</p>;
  return <LineDiff from={from} to={to} />;
}
