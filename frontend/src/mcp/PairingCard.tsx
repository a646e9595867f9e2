/*
 * The card of an open pairing request. The code is never shown here: the
 * user types the one the agent's terminal prints, then names the agent and
 * chooses its scope.
 */
import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { Icon } from "../ui/Icon";
import { codeDigits, codeShown, countdown, EMPTY_SCOPE, guardText, type McpPolicyView, type Obj, type Scope, type ServerRow } from "./model";
import { ScopeEditor } from "./ScopeEditor";
import type { McpStore } from "./store";
import "./mcp.css";

type Phase = "idle" | "wrong" | "ok" | "closed";

const MAX_WRONG = 3;
// The command that starts each known kind of agent; others go by the name they report.
const COMMANDS: ReadonlyMap<string, string> = new Map([["claude-code", "claude"], ["codex", "codex"], ["gemini", "gemini"]]);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === "string" ? v : "");

export interface PairingCardProps {
  readonly store: McpStore;
  readonly request: Obj;
  readonly note: string | null;
  readonly rows: readonly ServerRow[];
  readonly policy: McpPolicyView | null;
}

function useNow(everyMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}

export function PairingCard({ store, request, note, rows, policy }: PairingCardProps) {
  const { t, tRich } = useI18n();
  const pairId = str(request.pairId);
  const accepted = request.codeAccepted === true;
  const [digits, setDigits] = useState("");
  const [wrong, setWrong] = useState(num(request.wrongCount));
  const [phase, setPhase] = useState<Phase>(accepted ? "ok" : "idle");
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [allowing, setAllowing] = useState(false);
  const [allowError, setAllowError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const composing = useRef(false);
  const checking = useRef(false);
  const now = useNow(500);

  useEffect(() => {
    setWrong(num(request.wrongCount));
    setPhase((p) => (accepted ? "ok" : p === "ok" ? "idle" : p));
  }, [request.wrongCount, accepted]);

  useEffect(() => {
    if (!accepted) field.current?.focus();
    // Only when the card first shows; a new pair id makes a new card.
  }, []);

  const check = async (code: string = digits) => {
    // A ref, not the state: Enter right after the sixth digit must not send the code twice.
    if (code.length !== 6 || checking.current || phase === "ok" || phase === "closed") return;
    checking.current = true;
    setError(null);
    const reply = await store.submitPairCode(pairId, code);
    checking.current = false;
    if (reply.ok) {
      setPhase("ok");
      return;
    }
    const e = reply.error;
    if (e?.closed) {
      setPhase("closed");
      setWrong(typeof e.wrongCount === "number" ? e.wrongCount : MAX_WRONG);
      if (e.code !== "tooManyWrong") setError(e.message);
    } else if (e?.code === "wrongCode") {
      setPhase("wrong");
      setWrong((w) => (typeof e.wrongCount === "number" ? e.wrongCount : w + 1));
      setDigits("");
    } else {
      setError(e?.message ?? null);
    }
  };

  const allow = async (scope: Scope, name: string) => {
    setAllowing(true);
    setAllowError(null);
    const reply = await store.allowPair(pairId, name, scope);
    setAllowing(false);
    if (reply.ok) setEditing(false);
    else setAllowError(reply.error?.message ?? null);
  };

  const clock = countdown(num(request.expiresAt), now);
  const os = (typeof request.os === "object" && request.os !== null ? request.os : {}) as Obj;
  const exe = str(os.exe);
  const parentExe = typeof os.parentExe === "string" && os.parentExe !== "" ? os.parentExe : null;
  const version = str(request.claimedVersion);
  const command = COMMANDS.get(str(request.claimedKind)) ?? guardText(str(request.claimedName));
  const message = phase === "ok" ? t("mcp.pair.codeOk")
    : phase === "wrong" ? t("mcp.model.codeWrong", { left: Math.max(0, MAX_WRONG - wrong) })
      : phase === "closed" ? (error ?? t("mcp.pair.tooManyWrong")) : error;
  return (
    <section className="mcp-pair-card" role="region" aria-label={t("mcp.pair.title")} aria-live="polite">
      <div className="mcp-pair-band">
        <span>🔑 {t("mcp.pair.heading")}</span>
        <span className={`mcp-countdown mcp-countdown-${clock.level}`}>{clock.text}</span>
        <span className="mcp-bar" aria-hidden="true"><span style={{ width: `${clock.fraction * 100}%` }} /></span>
      </div>
      <dl className="mcp-facts">
        <dt>{t("mcp.pair.claimedName")}</dt>
        <dd>
          {guardText(str(request.claimedName))}{version !== "" ? ` (${guardText(version)})` : ""}{" "}
          <span className="badge badge-warning">{t("mcp.pair.unverified")}</span>
        </dd>
        <dt>{t("mcp.pair.program")}</dt>
        <dd>
          <code>{guardText(parentExe ?? exe)}</code> <span className="badge">{t("mcp.pair.osCheck")}</span>
          <div className="mcp-note">
            {t("mcp.pair.bridgeLine", {
              exe: guardText(exe), pid: num(os.pid), parent: parentExe ? t("mcp.pair.bridgeParent", { parent: guardText(parentExe) }) : "",
            })}
          </div>
        </dd>
        {request.replacesExisting === true && (
          <>
            <dt>{t("mcp.pair.label")}</dt>
            <dd><code>{str(request.label)}</code> <span className="badge badge-warning">{t("mcp.pair.replaces")}</span></dd>
          </>
        )}
      </dl>
      <div className="mcp-code">
        <label>
          {t("mcp.pair.enterCode")}
          <input ref={field} type="text" inputMode="numeric" autoComplete="off" spellCheck={false} placeholder="000-000"
            value={codeShown(digits)} disabled={phase === "ok" || phase === "closed"} aria-invalid={phase === "wrong"}
            onChange={(e) => {
              const typed = codeDigits(e.target.value);
              setDigits(typed);
              setPhase((p) => (p === "ok" || p === "closed" ? p : "idle"));
              // A complete code is checked at once, so the scope opens without Enter.
              if (typed.length === 6 && typed !== digits && !composing.current) void check(typed);
            }}
            onCompositionStart={() => { composing.current = true; }} onCompositionEnd={() => { composing.current = false; }}
            onKeyDown={(e) => {
              if (e.key === "Enter" && !composing.current && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void check();
              }
            }} />
        </label>
        {phase !== "ok" && <button type="button" className="button" onClick={() => void check()}>{t("mcp.pair.codeLabel")}</button>}
        {message && <p className={phase === "ok" ? "mcp-ok" : "mcp-error"} role={phase === "wrong" ? "alert" : undefined}>{message}</p>}
        <small>{t("mcp.pair.noCodeShown")}</small>
      </div>
      <figure className="mcp-example">
        <figcaption>{t("mcp.pair.exampleLabel")}</figcaption>
        <pre>{command !== "" && `$ ${command}\n`}{tRich("mcp.pair.termExample", {}, { b: (c) => <b>{c}</b> })}</pre>
      </figure>
      <p className="mcp-alert mcp-alert-warning"><Icon name="warning" size={14} /> {tRich("mcp.pair.notSeen", {}, { b: (c) => <b>{c}</b> })}</p>
      <p className="mcp-note">{t("mcp.pair.limitTwo")}</p>
      {note && <p className="mcp-note">{note}</p>}
      {phase !== "ok" && phase !== "closed" && <p className="mcp-note">{t("mcp.pair.scopeAfterCode")}</p>}
      <div className="mcp-buttons">
        <button type="button" className="button" onClick={() => void store.denyPair(pairId)}>{t("mcp.pair.deny")}</button>
        <button type="button" className="button button-primary" disabled={phase !== "ok"}
          onClick={() => { setAllowError(null); setEditing(true); }}>
          {t("mcp.pair.setScope")}
        </button>
      </div>
      {editing && (
        <ScopeEditor mode="pair" initial={EMPTY_SCOPE} initialName="" rows={rows} policy={policy} busy={allowing} error={allowError}
          onSave={(scope, name) => void allow(scope, name)} onClose={() => setEditing(false)} />
      )}
    </section>
  );
}

