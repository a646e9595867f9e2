import { useState } from "react";
import { useI18n } from "../i18n";
import { passphraseAnswer, passphrasePromptView, type RememberChoice } from "../keys/passphrasePrompt";
import { Dialog } from "../ui/Dialog";
import { PasswordField } from "../vault/fields";
import type { PassphraseAnswer, PassphraseQuestion } from "./model";
import "./prompts.css";

/** Asks for a key's passphrase and how long to remember it. */
export function PassphraseDialog({ question: q, onAnswer }: { readonly question: PassphraseQuestion; readonly onAnswer: (answer: PassphraseAnswer) => void }) {
  const { t } = useI18n();
  const view = passphrasePromptView(q);
  const [value, setValue] = useState("");
  const [choice, setChoice] = useState<RememberChoice>(view.preselected);
  const submit = () => {
    if (value !== "") onAnswer(passphraseAnswer(value, choice));
  };
  return (
    <Dialog
      title={<><span className="prompt-key-icon" aria-hidden="true">🔑</span> {view.title}</>}
      size="small"
      className="prompt-dialog"
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "ok", label: t("common.action.confirm"), style: "primary", disabled: value === "" },
      ]}
      onButton={(id) => (id === "ok" ? submit() : onAnswer(null))}
      onClose={() => onAnswer(null)}
    >
      <p className={view.note.tone === "warning" ? "prompt-note-warning" : "prompt-note"}>{view.note.text}</p>
      <PasswordField label={t("keys.passphraseDialog.passphraseLabel")} value={value} onChange={setValue} onEnter={submit} autoFocus />
      {q.fingerprint !== undefined && <p className="prompt-mono" data-tip={q.fingerprint}>{q.fingerprint}</p>}
      <fieldset className="prompt-remember">
        <legend>{t("keys.passphraseDialog.rememberLegend")}</legend>
        {view.choices.map((c) => (
          <label key={c.value}>
            <input type="radio" name="remember" value={c.value} checked={choice === c.value} disabled={c.disabled}
              onChange={() => setChoice(c.value)} />
            {c.label}
          </label>
        ))}
      </fieldset>
    </Dialog>
  );
}
