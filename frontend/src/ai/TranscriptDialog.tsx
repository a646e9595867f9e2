import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import "./ai.css";

interface Record_ {
  readonly verified: boolean;
  readonly ts: string;
  readonly status?: string;
  readonly sent: readonly { role: string; text: string }[];
  readonly received?: string;
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function readTranscript(v: unknown): Record_ | null {
  const r = isObj(v) && isObj(v.record) ? v.record : v;
  if (!isObj(r) || !Array.isArray(r.sent)) return null;
  return {
    verified: r.verified === true,
    ts: typeof r.ts === "string" ? r.ts : "",
    ...(typeof r.status === "string" && r.status !== "" ? { status: r.status } : {}),
    sent: r.sent.filter(isObj).map((m) => ({ role: typeof m.role === "string" ? m.role : "", text: typeof m.text === "string" ? m.text : "" })),
    ...(typeof r.received === "string" ? { received: r.received } : {}),
  };
}

const ROLE_KEYS: Readonly<Record<string, string>> = { system: "ai.preview.roleSystem", assistant: "ai.preview.roleAssistant" };

/** The full record of one AI request, as far as the audit log kept it. */
export function TranscriptDialog({ requestId, load, onClose }: {
  requestId: string; load: (requestId: string) => Promise<unknown>; onClose: () => void;
}) {
  const { t } = useI18n();
  const [state, setState] = useState<"loading" | Record_ | null>("loading");
  useEffect(() => {
    let live = true;
    load(requestId).then((v) => live && setState(readTranscript(v)), () => live && setState(null));
    return () => { live = false; };
  }, [requestId, load]);
  return (
    <Dialog title={t("ai.transcript.title")} onClose={onClose} size="large" onButton={onClose}
      buttons={[{ id: "close", label: t("common.action.close") }]}>
      {state === "loading" ? <p>{t("ai.transcript.loading")}</p> : state === null ? <p>{t("ai.transcript.notFound")}</p> : (
        <div className="ai-transcript">
          <p>
            <span className={state.verified ? "badge success" : "badge danger"}>{t(state.verified ? "ai.transcript.matches" : "ai.transcript.mismatch")}</span>
            {" "}{state.ts}{state.status && <> <span className="badge">{state.status}</span></>}
          </p>
          {state.sent.map((m, i) => (
            <section key={i}>
              <h4>{t("ai.transcript.sentRole", { role: t(ROLE_KEYS[m.role] ?? "ai.preview.roleUser") })}</h4>
              <pre className="ai-preview-text">{m.text}</pre>
            </section>
          ))}
          <h4>{t("ai.transcript.received")}</h4>
          {state.received !== undefined ? <pre className="ai-preview-text">{state.received}</pre> : <p>{t("ai.transcript.noReceived")}</p>}
          <p className="ai-note">{t("ai.transcript.sentNote")}</p>
        </div>
      )}
    </Dialog>
  );
}
