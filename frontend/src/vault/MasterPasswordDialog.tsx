import { useState } from "react";
import { StrengthMeter } from "../backup/StrengthMeter";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import type { PolicySnapshot } from "../settings/edit";
import { Dialog } from "../ui/Dialog";
import { ErrorText, PasswordField } from "./fields";
import { masterPasswordProblem, mayRecoverySkip, offersRecoveryAfterMaster, portabilityAllows, readStatus, recoveryPolicyOf, type VaultStatus } from "./model";
import type { MasterReason } from "./controller";
import { RecoveryCreate } from "./RecoveryCreate";
import "./vault.css";

export interface MasterPasswordDialogProps {
  readonly api: Facade;
  /** Decides the mode: "change" with a master password, "set" without. */
  readonly status: Pick<VaultStatus, "masterPasswordEnabled" | "needsMasterSetup">;
  /** The export of all accounts, offered after a first master password. */
  readonly onExport?: () => void;
  readonly policy?: PolicySnapshot | null;
  /** What a first master password is for, said in its introduction. */
  readonly reason?: MasterReason;
  readonly onClose: () => void;
  readonly onDone: (status: VaultStatus) => void;
}

/** Sets a first master password (then offers a recovery key) or changes it. */
export function MasterPasswordDialog(props: MasterPasswordDialogProps) {
  const { api, onDone } = props;
  const { t } = useI18n();
  const change = props.status.masterPasswordEnabled === true;
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [recovery, setRecovery] = useState<{ master: string; status: VaultStatus } | null>(null);
  const [finish, setFinish] = useState<{ status: VaultStatus; made: boolean } | null>(null);

  const submit = async () => {
    const problem = masterPasswordProblem(next, confirm);
    if (problem) {
      setError(problem);
      return;
    }
    try {
      const status = readStatus(await api.vault.setMasterPassword(change ? current : null, next)) ?? {};
      const master = next;
      setCurrent("");
      setNext("");
      setConfirm("");
      setError(null);
      if (!change && offersRecoveryAfterMaster(recoveryPolicyOf(status))) setRecovery({ master, status });
      else onDone(status);
    } catch (e) {
      setError(displayError(e));
    }
  };

  const afterRecovery = async (made: boolean, returned: VaultStatus) => {
    let status = returned;
    try {
      status = readStatus(await api.vault.status()) ?? returned;
    } catch {
      // Keep the status the master password change returned.
    }
    // Left until now, the form would show again while the status loads.
    setRecovery(null);
    if (props.onExport && portabilityAllows(props.policy, "vaultExport")) setFinish({ status, made });
    else onDone(status);
  };

  if (recovery) {
    return (
      <RecoveryCreate
        api={api}
        master={recovery.master}
        reason="first-set"
        skippable={mayRecoverySkip(recoveryPolicyOf(recovery.status))}
        lead={t("vault.masterSetup.createdThenRecovery")}
        onFinished={(made) => void afterRecovery(made, recovery.status)}
      />
    );
  }
  if (finish) {
    return (
      // Its own key: reusing the form's dialog would drop the focus with the form's fields.
      <Dialog
        key="finish"
        title={t("vault.recoveryKey.setupDoneTitle")}
        onClose={() => onDone(finish.status)}
        buttons={[
          { id: "close", label: t("common.action.close") },
          { id: "export", label: t("vault.recoveryKey.exportVaultTitle"), style: "primary" },
        ]}
        onButton={(id) => {
          onDone(finish.status);
          if (id === "export") props.onExport?.();
        }}
      >
        <p>{t(finish.made ? "vault.recoveryKey.masterSetWithRecovery" : "vault.recoveryKey.masterSet")}</p>
        <p className="vault-note">{t("vault.recoveryKey.exportVaultHint")}</p>
      </Dialog>
    );
  }
  return (
    <Dialog
      key="form"
      title={t(change ? "vault.masterSetup.changeTitle" : "vault.masterSetup.setTitle")}
      onClose={props.onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "submit", label: t(change ? "vault.masterSetup.change" : "vault.masterSetup.set"), style: "primary" },
      ]}
      onButton={(id) => (id === "submit" ? void submit() : props.onClose())}
    >
      {props.status.needsMasterSetup === true && <p>{t(props.reason === "aiKey" ? "vault.masterSetup.setIntroAiKey" : "vault.masterSetup.setIntro")}</p>}
      {change && <PasswordField label={t("vault.masterSetup.currentPassword")} value={current} onChange={setCurrent} autoFocus />}
      <PasswordField label={t("vault.masterSetup.newPassword")} value={next} onChange={setNext} autoFocus={!change} />
      <StrengthMeter password={next} />
      <PasswordField label={t("vault.masterSetup.newPasswordConfirm")} value={confirm} onChange={setConfirm} onEnter={() => void submit()} />
      <p className="vault-note">{t(change ? "vault.masterSetup.forgetWarning" : "vault.masterSetup.forgetWarningThenRecovery")}</p>
      <ErrorText text={error} />
    </Dialog>
  );
}
