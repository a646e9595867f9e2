import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { Fingerprint } from "./Fingerprint";
import type { HostKeyQuestion } from "./model";
import { chainLine, firstTimeLead, hostKeyTitle, hostKeyVariant } from "./texts";
import "./prompts.css";

/** Asks whether to trust a server's host key or certificate; closing answers no. */
export function HostKeyDialog({ question: q, onAnswer }: { readonly question: HostKeyQuestion; readonly onAnswer: (trust: boolean) => void }) {
  const { t } = useI18n();
  const v = hostKeyVariant(q);
  const chain = chainLine(q.hop, q.via);
  const algorithm = q.algorithm ?? "";
  return (
    <Dialog
      title={hostKeyTitle(v)}
      tone={v.changed ? "danger" : "default"}
      {...(v.changed ? { icon: "warning" as const } : {})}
      size="medium"
      className="prompt-dialog"
      buttons={[
        { id: "cancel", label: t("common.prompts.cancelConnection") },
        v.changed
          ? { id: "trust", label: t("common.prompts.trustAtRisk"), style: "danger" }
          : { id: "trust", label: t("common.prompts.trustAndConnect"), style: "primary" },
      ]}
      initialFocus="cancel"
      onButton={(id) => onAnswer(id === "trust")}
      onClose={() => onAnswer(false)}
    >
      {v.changed ? (
        <div className="prompt-banner prompt-banner-error" role="alert">
          <strong>{t(v.tls ? "common.prompts.tlsChangedBanner" : "common.prompts.hostKeyChangedBanner")}</strong>
          <p>{t(v.rdp ? "common.prompts.tlsChangedWarning" : "common.prompts.hostKeyChangedWarning")}</p>
        </div>
      ) : (
        <p>{firstTimeLead(v)}</p>
      )}
      {chain !== null && (
        <p className="prompt-chain">{chain}{v.changed ? t("common.prompts.jumpHostHint") : ""}</p>
      )}
      <dl className="prompt-facts">
        <dt>{t("common.prompts.hostLabel")}</dt>
        <dd className="prompt-mono">{q.host ?? ""}:{q.port ?? ""}</dd>
        <dt>{t(v.tls ? "common.prompts.newCertFingerprint" : "common.prompts.newFingerprint", { algorithm })}</dt>
        <dd><Fingerprint value={q.fingerprint ?? ""} label={t("common.prompts.newFingerprintLabel")} /></dd>
        {q.previousFingerprint !== undefined && (
          <>
            <dt>{t("common.prompts.previousFingerprintRow")}</dt>
            <dd><Fingerprint value={q.previousFingerprint} label={t("common.prompts.previousFingerprintLabel")} /></dd>
          </>
        )}
      </dl>
    </Dialog>
  );
}
