import { useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import type { PolicySnapshot } from "../settings/edit";
import { Dialog } from "../ui/Dialog";
import { ErrorText, PasswordField } from "./fields";
import { ForgotPassword } from "./ForgotPassword";
import { isLocked, readStatus, type VaultStatus } from "./model";
import "./vault.css";

export interface UnlockPromptProps {
  readonly api: Facade;
  readonly status: VaultStatus | null;
  readonly policy?: PolicySnapshot | null;
  /** Opens the backup import; offered in the forgotten-password flow. */
  readonly onImport?: () => void;
  readonly onStatus: (status: unknown) => void;
  /** Keeps the prompt open with this error while the unlock leaves the vault locked (the backup import's use). */
  readonly stillLockedError?: string;
  /** True when the vault is usable now. */
  readonly onOutcome: (ok: boolean) => void;
}

/** Asks for the master password on behalf of a feature that met a locked vault. */
export function UnlockPrompt(props: UnlockPromptProps) {
  const { api, onStatus, onOutcome } = props;
  const { t } = useI18n();
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [forgot, setForgot] = useState(false);

  const submit = async () => {
    if (password === "") return;
    try {
      const status = await api.vault.unlock(password);
      setPassword("");
      onStatus(status);
      if (props.stillLockedError !== undefined && isLocked(readStatus(status))) setError(props.stillLockedError);
      else onOutcome(true);
    } catch (e) {
      setError(displayError(e));
    }
  };

  if (forgot) {
    return (
      <ForgotPassword
        api={api}
        status={props.status}
        policy={props.policy ?? null}
        {...(props.onImport
          ? { onImport: () => {
              onOutcome(false);
              props.onImport?.();
            } }
          : {})}
        onClose={() => setForgot(false)}
        onRecovered={(status) => {
          onStatus(status);
          onOutcome(true);
        }}
        onReset={(status) => {
          onStatus(status);
          onOutcome(false);
        }}
      />
    );
  }
  return (
    <Dialog
      title={t("common.prompts.vaultUnlockTitle")}
      size="small"
      onClose={() => onOutcome(false)}
      buttons={[
        { id: "manual", label: t("common.prompts.enterPasswordManually") },
        { id: "unlock", label: t("common.prompts.vaultUnlockButton"), style: "primary", disabled: password === "" },
      ]}
      onButton={(id) => (id === "unlock" ? void submit() : onOutcome(false))}
    >
      <p>{t("common.prompts.vaultUnlockLead")}</p>
      <PasswordField label={t("common.prompts.masterPassword")} value={password} onChange={setPassword} onEnter={() => void submit()} autoFocus />
      <ErrorText text={error} />
      <button type="button" className="vault-link" onClick={() => setForgot(true)}>{t("vault.vaultForgot.forgotLink")}</button>
    </Dialog>
  );
}
