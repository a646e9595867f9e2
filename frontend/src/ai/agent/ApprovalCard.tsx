/*
 * The open approval card of a run: what will run, where, with which risk
 * signals, and the approve / edit / deny decision. Everything it shows comes
 * from the card JSON; a new card key (call id and digest) is a fresh card.
 */
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { guardApi } from "../../guard/api";
import { useI18n } from "../../i18n";
import {
  approveBlock, badgesOf, grantDeniedKey, guardAction, guardOf, isEdited, isRisky, riskLevel, ruleList, scanCommand, typedMatches, typedTarget,
} from "./card";
import { withUnit } from "../../format";
import { CardFacts, CommandView, KeyHints, LineDiff, RiskStrip } from "./CardParts";
import { GRADE_SHORT, isObj, NOTE_MAX, num, str, UNFOCUSED_DELAY_MS, type Obj } from "./model";
import type { AgentStore } from "./store";
import "./agent.css";

type Busy = "none" | "approving" | "denying" | "rechecking";

/** The focus is in a text field outside the card, or the window is in the background. */
function userElsewhere(card: HTMLElement | null): boolean {
  if (typeof document === "undefined") return false;
  if (!document.hasFocus()) return true;
  const a = document.activeElement as HTMLElement | null;
  if (!a || (card && card.contains(a))) return false;
  return a.tagName === "INPUT" || a.tagName === "TEXTAREA" || a.isContentEditable;
}


export interface ApprovalCardProps {
  readonly store: AgentStore;
  readonly runId: string;
  readonly card: Obj;
  readonly servers: readonly Obj[];
  readonly allowSessionApproval: boolean;
}

export function ApprovalCard({ store, runId, card, servers, allowSessionApproval }: ApprovalCardProps) {
  const { t } = useI18n();
  const root = useRef<HTMLDivElement>(null);
  const denyButton = useRef<HTMLButtonElement>(null);
  const composing = useRef(false);
  const command = str(card.command);
  const [openedAt] = useState(() => Date.now());
  const [delay, setDelay] = useState(() => num(card.approveDelayMs));
  const [now, setNow] = useState(() => Date.now());
  const [mode, setMode] = useState<"view" | "edit">("view");
  const [editText, setEditText] = useState(command);
  const [typed, setTyped] = useState("");
  const [grantOn, setGrantOn] = useState(false);
  const [sensitiveOn, setSensitiveOn] = useState(false);
  const [noteOpen, setNoteOpen] = useState(false);
  const [note, setNote] = useState("");
  const [details, setDetails] = useState(false);
  const [busy, setBusy] = useState<Busy>("none");
  const [error, setError] = useState<string | null>(null);
  const [expiredShown, setExpiredShown] = useState(false);

  useEffect(() => {
    if (userElsewhere(root.current)) setDelay((d) => d + UNFOCUSED_DELAY_MS);
    denyButton.current?.focus();
  }, []);

  const delayLeft = Math.max(0, openedAt + delay - now);
  useEffect(() => {
    if (delayLeft <= 0) return;
    const timer = setInterval(() => setNow(Date.now()), 50);
    return () => clearInterval(timer);
  }, [delayLeft > 0]);

  // One re-render when the card expires, so the approve button turns off on time.
  useEffect(() => {
    const left = num(card.expiresAt) - Date.now();
    if (num(card.expiresAt) <= 0 || left <= 0) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.min(left + 5, 2_147_483_647));
    return () => clearTimeout(timer);
  }, [card]);

  const server = isObj(card.server) ? card.server : {};
  const grade = str(server.grade, "unset");
  const badges = useMemo(() => badgesOf(card), [card]);
  const level = riskLevel(card, badges);
  const risky = isRisky(card, level);
  const action = guardAction(card);
  const target = typedTarget(card);
  const edited = isEdited(card);
  const flags = isObj(card.flags) ? card.flags : {};
  const scan = scanCommand(command);
  const expiresAt = num(card.expiresAt);
  const expired = expiredShown || (expiresAt > 0 && Date.now() >= expiresAt);
  const block = approveBlock(card, {
    busy: busy !== "none", now: expiredShown ? Number.MAX_SAFE_INTEGER : Date.now(), editing: mode === "edit",
    delayLeftMs: delayLeft, typedOk: target === null || typedMatches(typed, target),
  });
  const editBlock = busy !== "none" || expired;

  const windowReason = grantDeniedKey(card, { policy: allowSessionApproval, setting: allowSessionApproval });
  const offer = isObj(card.grantOffer) ? card.grantOffer : null;
  const grantOffered = offer !== null && windowReason === null;
  const sensitiveOffered = card.sensitiveAllowable === true && flags.sensitiveRead === true;

  async function approve() {
    if (mode === "edit") return recheck();
    if (block !== null) return;
    setBusy("approving");
    setError(null);
    const g = guardOf(card);
    const checkId = str(g.checkId);
    if (g.needsHuman === true && !checkId.startsWith("mock:")) {
      try {
        const res = (await guardApi.resolve(checkId, target !== null ? { outcome: "proceed", typed: typed.trim() } : { outcome: "proceed" })) as unknown;
        if (isObj(res) && res.ok === false) {
          const err = isObj(res.error) ? res.error : {};
          setError(str(err.message, str(err.code, "guardDenied")));
          if (err.code === "expired") setExpiredShown(true);
          setBusy("none");
          return;
        }
      } catch (e) {
        setError(e instanceof Error && e.message !== "" ? e.message : "guardDenied");
        setBusy("none");
        return;
      }
    }
    const body: Record<string, unknown> = { runId, toolCallId: str(card.toolCallId), commandSha256: str(card.commandSha256), guardCheckId: checkId };
    if (grantOn && grantOffered) body.grant = { scopeDir: offer!.scopeDir ?? null };
    if (sensitiveOn && sensitiveOffered) body.allowSensitive = true;
    const a = await store.approve(body);
    setBusy("none");
    if (a.ok) return;
    if (a.code === "grantRefused") { setGrantOn(false); setError(t("agent.approval.grantRefused")); return; }
    if (a.code === "expired") setExpiredShown(true);
    setError(a.code === "request" ? t("agent.store.approveFailed") : a.message || t("agent.store.approveFailed"));
  }

  async function deny(withNote: boolean) {
    if (busy !== "none") return;
    setBusy("denying");
    setError(null);
    const trimmed = note.trim();
    const a = await store.deny(runId, str(card.toolCallId), withNote && trimmed !== "" ? trimmed : undefined);
    setBusy("none");
    if (!a.ok) setError(a.code === "request" ? t("agent.store.denyFailed") : a.message || t("agent.store.denyFailed"));
  }

  async function recheck() {
    if (editBlock) return;
    if (editText.trim() === "") { setError(t("agent.approval.emptyCommand")); return; }
    setBusy("rechecking");
    setError(null);
    const a = await store.edit(runId, str(card.toolCallId), editText);
    setBusy("none");
    if (a.ok) return;
    const rejection = a.reply && isObj(a.reply.rejection) ? a.reply.rejection : null;
    if (rejection) { setError(t("agent.approval.ruleRejected", { message: str(rejection.message, a.message) })); return; }
    setError(a.code === "request" ? t("agent.store.recheckFailed") : a.message || t("agent.store.recheckFailed"));
  }

  function onCardKey(e: KeyboardEvent) {
    if (composing.current || e.nativeEvent.isComposing) return;
    const target = e.target as HTMLElement;
    if (target.dataset.noteBox === "1") return;
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) { e.preventDefault(); void approve(); return; }
    if (e.key === "Escape") {
      e.preventDefault();
      if (mode === "edit") { setMode("view"); setEditText(command); } else void deny(false);
      return;
    }
    if (e.key === "Enter" && (target.dataset.approve === "1" || target.dataset.typedName === "1")) e.preventDefault();
  }

  function onNoteKey(e: KeyboardEvent) {
    if (composing.current || e.nativeEvent.isComposing) return;
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) { e.preventDefault(); e.stopPropagation(); void deny(true); }
    else if (e.key === "Escape") { e.preventDefault(); e.stopPropagation(); setNoteOpen(false); }
  }

  const aliasName = (alias: string) => str(servers.find((s) => s.alias === alias)?.name, alias);
  const others = Array.isArray(flags.otherServers) ? flags.otherServers.filter((x): x is string => typeof x === "string") : [];
  const rules = ruleList(card);
  const approveLabel = busy === "approving" ? t("agent.approval.sending") : mode === "edit" ? t("agent.model.btnCheckRun")
    : risky ? t("agent.model.btnRiskRun") : t("agent.model.btnApprove");
  const delayPercent = delay > 0 ? Math.round(((delay - delayLeft) / delay) * 100) : 100;

  return (
    <div ref={root} className={`agent-card agent-risk-${level}`} role="group" aria-label={t("agent.approval.srWaiting")}
      onKeyDown={onCardKey} onCompositionStart={() => { composing.current = true; }} onCompositionEnd={() => { composing.current = false; }}>
      <CardFacts facts={[
        [t("agent.approval.factServer"), (
          <>
            <span className={`agent-grade agent-grade-${grade}`}>{grade === "unset" ? t("agent.approval.gradeUnset") : GRADE_SHORT[grade] ?? grade}</span>
            {" "}<strong>{str(server.name)}</strong> <span className="agent-muted">{str(server.alias)}</span>
          </>
        )],
        [t("agent.approval.factEffect"), card.kind === "write" || edited ? t("agent.approval.writable") : t("agent.approval.readOnly")],
      ]} />
      <RiskStrip editing={mode === "edit"} level={level} action={action} badges={badges} />
      {flags.injectionHint === true && <div className="agent-warn"><strong>{t("agent.copy.injectionTitle")}</strong> {t("agent.copy.injectionBody")}</div>}
      {others.length > 0 && <div className="agent-warn">{t("agent.approval.otherServers", { servers: others.map(aliasName).join(", ") })}</div>}
      {edited && mode === "view" && <div className="agent-info">{t("agent.approval.editedBy")}</div>}
      {flags.repaired === true && <div className="agent-info">{t("agent.copy.repairedNote")}</div>}
      {mode === "view" && (scan.hidden > 0 || scan.foreign > 0 || num(flags.hiddenChars) > 0 || num(flags.nonAscii) > 0) && (
        <div className="agent-warn" role="note"><strong>{t("agent.copy.hiddenTitle")}</strong> {t("agent.copy.hiddenBody", { chars: scan.listed.join(", ") })}</div>
      )}
      {flags.passwordLike === true && <div className="agent-warn">{t("agent.approval.secretNote")}</div>}
      {mode === "view" ? (
        <>
          <CommandView command={command} card={card} />
          {typeof card.script === "string" && (
            <p className="agent-muted">{t(card.kind === "read" ? "agent.approval.guardedReadCaption" : "agent.approval.scriptCaption")}</p>
          )}
          {edited && typeof card.originalCommand === "string" && <LineDiff from={card.originalCommand} to={command} />}
        </>
      ) : (
        <>
          <textarea aria-label={t("agent.copy.edit")} value={editText} autoFocus onChange={(e) => setEditText(e.target.value)} />
          <LineDiff from={command} to={editText} />
          <p className="agent-muted">{t("agent.approval.recheckNote")}</p>
        </>
      )}
      <CardFacts facts={[
        [t("agent.approval.metaTimeout"), withUnit(num(card.timeoutSec), "seconds")],
        [t("agent.approval.metaOutput"), t("agent.approval.metaOutputValue", { kb: num(card.outputLimitKb) })],
        ...(isObj(card.args) && typeof card.args.path === "string" ? [[t("agent.approval.metaPath"), card.args.path] as const] : []),
      ]} />
      <button type="button" className="agent-link agent-details-toggle" aria-expanded={details} onClick={() => setDetails(!details)}>
        {details ? t("agent.copy.detailsClose") : t("agent.copy.detailsOpen")}
      </button>
      {details && (
        <div className="agent-details">
          <p>{t("agent.copy.detailsScript")}</p>
          <label>{t("agent.approval.scriptLabel")}<pre>{str(card.script, command)}</pre></label>
          <p>{t("agent.approval.metaTool", { tool: str(card.tool) })}</p>
        </div>
      )}
      {typeof card.reason === "string" && <p><strong>{t("agent.copy.explainTitle")}</strong> {card.reason}</p>}
      {mode === "view" && rules.length > 0 && action !== "allow" && (
        <ul className="agent-rules">{rules.map((h, n) => <li key={n}>{str(h.name)} ({str(h.ruleId)}) {str(h.message)}</li>)}</ul>
      )}
      {target !== null && (
        <label className="agent-typed">
          {grade === "prod" ? `${t("agent.approval.prodPrefix")} ` : ""}{t("agent.approval.typeName", { name: target })}
          <input data-typed-name="1" value={typed} onChange={(e) => setTyped(e.target.value)} />
        </label>
      )}
      {sensitiveOffered && (
        <label><input type="checkbox" checked={sensitiveOn} onChange={(e) => setSensitiveOn(e.target.checked)} /> {t("agent.approval.allowSensitive")}</label>
      )}
      {grantOffered ? (
        <label>
          <input type="checkbox" checked={grantOn} onChange={(e) => setGrantOn(e.target.checked)} /> {t("agent.copy.grantLabel")}
          <span className="agent-muted"> {t("agent.approval.grantScope", { dir: str(offer!.scopeDir, "—") })} · {t("agent.approval.grantLimits", { uses: num(offer!.maxUses), minutes: num(offer!.maxMinutes) })}</span>
        </label>
      ) : (
        <p className="agent-muted">{t("agent.copy.grantNone")} {windowReason ? t(windowReason) : str(card.grantDeniedReason) || t("agent.model.grantAlwaysAsk")}</p>
      )}
      {expired && (
        <p className="agent-warn">{t("agent.approval.expired")} <button type="button" className="agent-link" onClick={() => void store.continueRun(runId, "recheck")}>{t("agent.approval.recheckLink")}</button></p>
      )}
      {error !== null && <p role="alert" className="agent-error">{error}</p>}
      {/* Deny, edit, approve: the order of the MCP card and of the window's dialogs, the decision last. */}
      <div className="agent-actions">
        <button type="button" ref={denyButton} disabled={busy !== "none"} onClick={() => void deny(false)}>{t("agent.copy.deny")}</button>
        {mode === "view"
          ? <button type="button" disabled={busy !== "none"} onClick={() => { setMode("edit"); setEditText(command); }}>{t("agent.copy.edit")}</button>
          : <button type="button" onClick={() => { setMode("view"); setEditText(command); }}>{t("agent.copy.editCancel")}</button>}
        <button type="button" data-approve="1" data-block={block ?? ""} disabled={mode === "edit" ? editBlock : block !== null}
          className={risky ? "agent-danger" : "agent-primary"} onClick={() => void approve()}>
          {approveLabel}{delayLeft > 0 && <> <span className="agent-delay" style={{ width: `${delayPercent}%` }} /> {Math.ceil(delayLeft / 1000)}</>}
        </button>
      </div>
      <KeyHints esc={t("agent.copy.keysDeny")} approve={t("agent.copy.approve")} note={`${t("agent.copy.denyNote")}…`} onNote={() => setNoteOpen(true)} />
      {noteOpen && (
        <div className="agent-note">
          <textarea data-note-box="1" autoFocus maxLength={NOTE_MAX} placeholder={t("agent.approval.denyReasonPh")} value={note}
            onChange={(e) => setNote(e.target.value.slice(0, NOTE_MAX))} onKeyDown={onNoteKey}
            onCompositionStart={() => { composing.current = true; }} onCompositionEnd={() => { composing.current = false; }} />
          <button type="button" disabled={busy !== "none"} onClick={() => void deny(true)}>{t("agent.approval.denyWithReason")}</button>
        </div>
      )}
    </div>
  );
}
