import { useState } from "react";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { PasswordField } from "../vault/fields";
import type { PasswordQuestion } from "./model";
import { chainLine, passwordTexts } from "./texts";
import "./prompts.css";

/** Asks for a login password; Connect sends what was typed, also nothing. */
export function PasswordDialog({ question: q, onAnswer }: { readonly question: PasswordQuestion; readonly onAnswer: (password: string | null) => void }) {
  const { t } = useI18n();
  const [value, setValue] = useState("");
  const texts = passwordTexts(q);
  const chain = chainLine(q.hop, q.via);
  return (
    <Dialog
      title={<><span className="prompt-key-icon" aria-hidden="true">🔑</span> {texts.title}</>}
      size="small"
      className="prompt-dialog"
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "connect", label: t("common.prompts.connectButton"), style: "primary" },
      ]}
      onButton={(id) => onAnswer(id === "connect" ? value : null)}
      onClose={() => onAnswer(null)}
    >
      {chain !== null && <p className="prompt-chain">{chain}</p>}
      {texts.lead !== "" && <p>{texts.lead}</p>}
      {texts.target !== null && (
        <p>{t("common.prompts.connectingTo")} <span className="prompt-mono">{texts.target}</span></p>
      )}
      {texts.account !== null && <p>{t("common.prompts.account")} <span className="prompt-mono">{texts.account}</span></p>}
      {texts.note !== null && <p className="prompt-note">{texts.note}</p>}
      <PasswordField label={t("common.prompts.passwordLabel")} value={value} onChange={setValue} onEnter={() => onAnswer(value)} autoFocus />
    </Dialog>
  );
}
