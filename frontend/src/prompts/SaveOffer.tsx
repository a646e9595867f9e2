import { useState, useSyncExternalStore } from "react";
import { StrengthMeter } from "../backup/StrengthMeter";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import { PasswordField } from "../vault/fields";
import { masterPasswordProblem, type VaultStatus } from "../vault/model";
import type { SaveAnswer, SaveQuestion } from "./model";
import { saveStripStore } from "./saveStripStore";
import { saveAccount, saveHeader } from "./texts";
import "./prompts.css";

/** The save offer the prompt host hands over, as a banner above the tab panes. */
export function SaveStripBanner() {
  const offer = useSyncExternalStore(saveStripStore.subscribe, saveStripStore.get);
  return offer ? <SaveStrip key={offer.question.requestId} {...offer} /> : null;
}

/** The offer to save a typed password: a strip above the window's content, not a dialog. */
export function SaveStrip(props: {
  readonly question: SaveQuestion;
  readonly onAnswer: (answer: SaveAnswer) => void;
  readonly onNeedsMaster: () => void;
}) {
  const { question: q, onAnswer } = props;
  const { t } = useI18n();
  const save = () => (q.needsMasterSetup === true || q.needsMaster === true ? props.onNeedsMaster() : onAnswer({ answer: "save" }));
  return (
    <div className="prompt-save-strip" role="status">
      <span className="prompt-mono">{saveAccount(q)}</span>
      <span>{t(q.update === true ? "vault.vaultSavePromptDialog.differs" : "vault.vaultSavePromptDialog.askSave")}</span>
      <span className="prompt-save-buttons">
        <button type="button" className="button button-primary" onClick={save}>
          {t(q.update === true ? "vault.vaultSavePromptDialog.replace" : "common.action.save")}
        </button>
        <button type="button" className="button" onClick={() => onAnswer({ answer: "once" })}>{t("vault.vaultSavePromptDialog.once")}</button>
        <button type="button" className="button" onClick={() => onAnswer({ answer: "never" })}>{t("vault.vaultSavePromptDialog.never")}</button>
      </span>
    </div>
  );
}

/** The master password the save needs: a new one when the vault has none yet. */
export function SaveMasterDialog(props: {
  readonly question: SaveQuestion;
  readonly vault: VaultStatus | null;
  readonly onAnswer: (answer: SaveAnswer) => void;
  readonly onCancel: () => void;
}) {
  const { question: q, onAnswer } = props;
  const { t } = useI18n();
  const [master, setMaster] = useState("");
  const [confirm, setConfirm] = useState("");
  const setup = q.needsMasterSetup === true;
  const problem = setup ? masterPasswordProblem(master, confirm) : master === "" ? "" : null;
  const submit = () => {
    if (problem !== null) return;
    onAnswer(setup ? { answer: "save", newMasterPassword: master } : { answer: "save", masterPassword: master });
  };
  return (
    <Dialog
      title={t(setup ? "vault.vaultSavePromptDialog.createMasterTitle" : "vault.vaultSavePromptDialog.enterMasterTitle")}
      size="small"
      className="prompt-dialog"
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "save", label: t("common.action.save"), style: "primary", disabled: problem !== null },
      ]}
      onButton={(id) => (id === "save" ? submit() : props.onCancel())}
      onClose={props.onCancel}
    >
      <p className="prompt-mono">{saveHeader(q)}</p>
      {setup ? (
        <>
          <p className="prompt-note">{t("vault.vaultSavePromptDialog.needMaster")}</p>
          <PasswordField label={t("vault.vaultSavePromptDialog.newMaster")} value={master} onChange={setMaster} onEnter={submit} autoFocus />
          <StrengthMeter password={master} />
          <PasswordField label={t("vault.vaultSavePromptDialog.newMasterConfirm")} value={confirm} onChange={setConfirm} onEnter={submit} />
          {problem !== null && master !== "" && <p className="field-error" role="alert">{problem}</p>}
        </>
      ) : (
        <>
          <p className="prompt-note">
            {t(props.vault?.osStorageWeak === true ? "vault.vaultSavePromptDialog.noteLocal" : "vault.vaultSavePromptDialog.noteOs")}
          </p>
          <PasswordField label={t("common.prompts.masterPassword")} value={master} onChange={setMaster} onEnter={submit} autoFocus />
        </>
      )}
    </Dialog>
  );
}
