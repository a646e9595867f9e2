/*
 * The agent field of a provider profile: how the profile exchanges tool calls
 * with the agent, and a test of that against the saved profile.
 */
import { useState } from "react";
import { fmtDate } from "../../format";
import { useI18n } from "../../i18n";
import { isObj, num, str, type Obj } from "./model";
import "../ai.css";

const MODES = [
  ["auto", "agent.profileField.toolsAuto"], ["native", "agent.profileField.toolsNative"],
  ["text", "agent.profileField.toolsText"], ["off", "agent.profileField.toolsOff"],
] as const;

/** The text of a fresh test's reply. */
export function probeText(reply: Obj, t: (key: string, args?: Record<string, unknown>) => string): string {
  const seconds = (num(reply.durationMs) / 1000).toFixed(1);
  if (isObj(reply.error)) return t("agent.profileField.probeFailed", { message: str(reply.error.message), seconds });
  if (reply.result === "native") return t("agent.profileField.probeNative", { seconds });
  if (reply.result === "text") return t("agent.profileField.probeText", { seconds });
  const steps = isObj(reply.steps) ? reply.steps : {};
  const missing = steps.callArrived !== true ? "agent.profileField.missNoCall"
    : steps.argsOk !== true ? "agent.profileField.missArgs" : steps.roundTripOk !== true ? "agent.profileField.missNoContinue" : null;
  const suffix = missing ? t("agent.profileField.missSuffix", { missing: t(missing) }) : "";
  return `${t("agent.profileField.probeNone", { seconds })}${suffix}`;
}

/** What the profile editor hands the field: the test operation and the stored tests by profile id. */
export interface AgentFieldSource {
  readonly probe: ((profileId: string) => Promise<unknown>) | null;
  readonly probes: Obj;
}

export function AgentProfileField({ profile, saved, onChange, source }: {
  profile: Readonly<Record<string, unknown>> & { readonly id: string; readonly model: string; readonly baseUrl: string };
  saved: boolean;
  onChange: (agentTools: string) => void;
  source: AgentFieldSource;
}) {
  const { t } = useI18n();
  const [busy, setBusy] = useState(false);
  // A fresh test speaks for the model and address it ran with, not for ones typed since.
  const [fresh, setFresh] = useState<{ ok: boolean; text: string; model: string; baseUrl: string } | null>(null);
  const mode = typeof profile.agentTools === "string" ? profile.agentTools : "auto";
  const stored = isObj(source.probes[profile.id]) ? (source.probes[profile.id] as Obj) : null;
  const test = async () => {
    const probe = source.probe;
    const tested = { model: profile.model, baseUrl: profile.baseUrl };
    if (!probe) { setFresh({ ok: false, text: t("agent.profileField.unavailable"), ...tested }); return; }
    setBusy(true);
    try {
      const reply = await probe(profile.id);
      const r = isObj(reply) ? reply : {};
      if (r.ok === false) setFresh({ ok: false, text: str(isObj(r.error) ? r.error.message : "", t("agent.profileField.unavailable")), ...tested });
      else setFresh({ ok: !isObj(r.error) && (r.result === "native" || r.result === "text"), text: probeText(r, t), ...tested });
    } catch (e) {
      setFresh({ ok: false, text: e instanceof Error && e.message !== "" ? e.message : t("agent.profileField.unavailable"), ...tested });
    } finally {
      setBusy(false);
    }
  };
  const current = fresh && fresh.model === profile.model && fresh.baseUrl === profile.baseUrl ? fresh : null;
  let last: string;
  if (!stored) last = t("agent.profileField.notTested");
  else if (str(stored.model) !== profile.model || str(stored.baseUrl) !== profile.baseUrl) last = t("agent.profileField.stale");
  else {
    const word = stored.result === "native" ? "agent.profileField.resultNative" : stored.result === "text" ? "agent.profileField.resultText" : "agent.profileField.resultNone";
    last = t("agent.profileField.lastTest", { result: t(word), date: fmtDate(num(stored.at)) });
  }
  return (
    <fieldset className="ai-agent-field">
      <legend>{t("agent.profileField.groupAria")}</legend>
      <div className="ai-radios">
        {MODES.map(([value, key]) => (
          <label key={value}><input type="radio" name="agentTools" checked={mode === value} onChange={() => onChange(value)} /> {t(key)}</label>
        ))}
      </div>
      <div className="ai-command-bar">
        <button type="button" disabled={!saved || busy} aria-busy={busy} data-tip={t("agent.profileField.testNote")}
          aria-describedby={saved ? undefined : `${profile.id}-agent-why`} onClick={() => void test()}>{t("agent.profileField.testButton")}</button>
        {!saved && <span id={`${profile.id}-agent-why`} className="ai-note">{t("agent.profileField.saveFirst")}</span>}
      </div>
      <p role="status" className={current ? (current.ok ? "ai-ok" : "ai-error") : "ai-note"}>{current ? current.text : last}</p>
    </fieldset>
  );
}
