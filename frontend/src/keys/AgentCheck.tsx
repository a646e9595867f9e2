import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { isObject } from "../settings/edit";
import { keyTypeLabel, readReply, shortFingerprint, type KeyMeta } from "./model";
import "./keys.css";

type Outcome =
  | { readonly ok: true; readonly resolved: string; readonly identities: readonly KeyMeta[] }
  | { readonly ok: false; readonly message: string };

/**
 * "Check agent": lists the identities of the agent at the given source. The
 * result is cleared whenever the source changes.
 */
export function AgentCheck(props: { readonly api: Facade; readonly source: unknown }) {
  const { api, source } = props;
  const { t } = useI18n();
  const [running, setRunning] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const sourceKey = JSON.stringify(source ?? null);
  const latest = useRef(0);

  useEffect(() => {
    latest.current++;
    setOutcome(null);
    setRunning(false);
  }, [sourceKey]);

  const check = async () => {
    const seq = ++latest.current;
    setOutcome(null);
    setRunning(true);
    let next: Outcome;
    try {
      const reply = readReply(await api.agent.listIdentities(source));
      next = reply.ok
        ? {
            ok: true,
            resolved: typeof reply.resolved === "string" ? reply.resolved : "",
            identities: Array.isArray(reply.identities) ? (reply.identities.filter(isObject) as KeyMeta[]) : [],
          }
        : { ok: false, message: reply.message };
    } catch (e) {
      next = { ok: false, message: displayError(e) };
    }
    if (seq !== latest.current) return;
    setOutcome(next);
    setRunning(false);
  };

  return (
    <div className="keys-agent-check">
      <div className="keys-row">
        <button type="button" className="button" disabled={running} aria-busy={running || undefined} onClick={() => void check()}>
          {t("server.auth.agentCheck")}
        </button>
        {outcome?.ok === true && (
          <span role="status">{t("server.auth.probeResult", { resolved: outcome.resolved, count: outcome.identities.length })}</span>
        )}
        {outcome?.ok === false && <span className="keys-error" role="alert">{outcome.message}</span>}
      </div>
      {outcome?.ok === true && outcome.identities.length > 0 && (
        <ul className="keys-identities" aria-label={t("keys.authModel.identitiesAria")}>
          {outcome.identities.map((id, i) => (
            <li key={i}>
              {keyTypeLabel(id)}
              {id.comment ? ` · ${id.comment}` : ""}
              {id.fingerprint && <> · <span className="keys-mono" data-tip={id.fingerprint}>{shortFingerprint(id.fingerprint)}</span></>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
