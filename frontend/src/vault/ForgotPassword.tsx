import { useEffect, useState } from "react";
import { StrengthMeter } from "../backup/StrengthMeter";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import type { PolicySnapshot } from "../settings/edit";
import { Dialog } from "../ui/Dialog";
import { ErrorText, PasswordField } from "./fields";
import { hasUsableRecovery, masterPasswordProblem, readStatus, recoveryCodeState, recoveryPolicyOf, type VaultStatus } from "./model";
import { RecoveryDisplay } from "./RecoveryDisplay";
import { ResetDialog } from "./ResetDialog";
import "./vault.css";

export interface ForgotPasswordProps {
  readonly api: Facade;
  readonly status?: VaultStatus | null;
  readonly policy?: PolicySnapshot | null;
  readonly onImport?: () => void;
  readonly onClose: () => void;
  readonly onRecovered: (status: VaultStatus) => void;
  readonly onReset: (status: VaultStatus) => void;
}

/** Opens the vault with a recovery key and a new master password, or leads to the reset. */
export function ForgotPassword(props: ForgotPasswordProps) {
  const { api, onClose } = props;
  const { t } = useI18n();
  const [status, setStatus] = useState<VaultStatus | null | undefined>(undefined);
  const [code, setCode] = useState("");
  const [next, setNext] = useState("");
  const [confirm, setConfirm] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [resetting, setResetting] = useState(false);
  const [recovered, setRecovered] = useState<{ status: VaultStatus; code: string } | null>(null);

  useEffect(() => {
    let live = true;
    const given = props.status ?? null;
    api.vault.status().then(
      (value) => live && setStatus(readStatus(value) ?? given),
      () => live && setStatus(given),
    );
    return () => {
      live = false;
    };
    // The status is read once when the flow opens.
  }, [api]);

  if (status === undefined) return null;
  if (recovered) {
    return (
      <RecoveryDisplay
        api={api}
        code={recovered.code}
        title={t("vault.vaultForgot.newKeyTitle")}
        lead={t("vault.vaultForgot.recovered")}
        onDone={() => props.onRecovered(recovered.status)}
      />
    );
  }
  if (resetting) {
    return (
      <ResetDialog
        api={api}
        via="forgot"
        usableRecovery={hasUsableRecovery(status)}
        policy={props.policy ?? null}
        {...(props.onImport ? { onImport: props.onImport } : {})}
        onClose={() => setResetting(false)}
        onDone={props.onReset}
      />
    );
  }
  if (!hasUsableRecovery(status)) {
    return (
      <Dialog
        title={t("vault.vaultForgot.forgotLink")}
        onClose={onClose}
        buttons={[
          { id: "close", label: t("common.action.close") },
          { id: "reset", label: t("vault.vaultForgot.resetButton"), style: "danger" },
        ]}
        onButton={(id) => (id === "reset" ? setResetting(true) : onClose())}
      >
        <p>{t(recoveryPolicyOf(status) === "off" ? "vault.vaultForgot.policyBlocked" : "vault.vaultForgot.noRecoveryKey")}</p>
        <p>{t("vault.vaultForgot.forgotBody")}</p>
        <ul className="vault-list">
          <li>{t("vault.vaultForgot.resetKeepsServers")}</li>
          <li>{t("vault.vaultForgot.resetBackupHint")}</li>
        </ul>
      </Dialog>
    );
  }

  const state = recoveryCodeState(code);
  const submit = async () => {
    if (state.kind !== "complete") {
      setError(t("vault.vaultModel.recoveryIncompleteError"));
      return;
    }
    const problem = masterPasswordProblem(next, confirm);
    if (problem) {
      setError(problem);
      return;
    }
    try {
      const result = (await api.vault.recover(code, next)) as { status?: unknown; code?: unknown } | null;
      setCode("");
      setNext("");
      setConfirm("");
      setError(null);
      setRecovered({ status: readStatus(result?.status) ?? {}, code: typeof result?.code === "string" ? result.code : "" });
    } catch (e) {
      setError(displayError(e));
    }
  };
  const id = status?.recovery?.id;
  return (
    <Dialog
      title={t("vault.vaultForgot.forgotLink")}
      onClose={onClose}
      buttons={[
        { id: "reset", label: t("vault.vaultForgot.resetButton"), style: "danger", title: t("vault.vaultForgot.resetSectionTitle") },
        { id: "cancel", label: t("common.action.cancel") },
        { id: "open", label: t("vault.vaultForgot.openWithKey"), style: "primary", disabled: code.trim() === "" || next === "" },
      ]}
      onButton={(b) => (b === "open" ? void submit() : b === "reset" ? setResetting(true) : onClose())}
    >
      <p>{t("vault.vaultForgot.recoveryBody")}</p>
      <label className="field">
        <span>{id ? t("vault.vaultForgot.keyFieldLabelWithId", { id }) : t("vault.vaultForgot.keyFieldLabel")}</span>
        <input
          className="vault-mono"
          autoFocus
          autoComplete="off"
          spellCheck={false}
          placeholder="VHRK-XXXXX-XXXXX-XXXXX-…"
          value={code}
          onChange={(e) => setCode(e.target.value)}
        />
      </label>
      {state.kind === "invalid" && <p className="vault-error">{state.message}</p>}
      {state.kind === "incomplete" && <p className="vault-note">{state.message}</p>}
      {(state.kind === "empty" || state.kind === "complete") && <p className="vault-note">{t("vault.vaultForgot.caseInsensitive")}</p>}
      <PasswordField label={t("vault.vaultForgot.newMaster")} value={next} onChange={setNext} />
      <StrengthMeter password={next} />
      <PasswordField label={t("vault.vaultForgot.newMasterConfirm")} value={confirm} onChange={setConfirm} onEnter={() => void submit()} />
      <p className="vault-note">{t("vault.vaultForgot.newKeyNote")}</p>
      <ErrorText text={error} />
    </Dialog>
  );
}
