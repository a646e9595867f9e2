import { useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { ErrorText, PasswordField } from "./fields";
import { RecoveryDisplay } from "./RecoveryDisplay";
import "./vault.css";

export type RecoveryReason = "first-set" | "regenerate";

export interface RecoveryCreateProps {
  readonly api: Facade;
  /** The master password when the opener has it; asked for otherwise. */
  readonly master?: string;
  readonly reason: RecoveryReason;
  readonly skippable: boolean;
  readonly lead?: string;
  readonly onFinished: (made: boolean) => void;
}

/** Creates (or replaces) the recovery key and shows the new code once. */
export function RecoveryCreate(props: RecoveryCreateProps) {
  const { api, reason, onFinished } = props;
  const { t } = useI18n();
  const [typed, setTyped] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [made, setMade] = useState<{ code: string; at: number } | null>(null);
  const regenerate = reason === "regenerate";
  const master = props.master ?? typed;

  const submit = async () => {
    if (master === "") return;
    try {
      const result = (await api.vault.recoveryCreate(master, reason)) as { code?: unknown } | null;
      setTyped("");
      setError(null);
      setMade({ code: typeof result?.code === "string" ? result.code : "", at: Date.now() });
    } catch (e) {
      setError(displayError(e));
    }
  };

  if (made) {
    return (
      <RecoveryDisplay
        api={api}
        code={made.code}
        createdAt={made.at}
        title={t(regenerate ? "vault.recoveryKey.newKeyTitle" : "vault.recoveryKey.keyLabel")}
        {...(regenerate ? { lead: t("vault.recoveryKey.newKeyIntro") } : {})}
        onDone={() => onFinished(true)}
      />
    );
  }
  return (
    <Dialog
      title={t(regenerate ? "vault.recoveryKey.regenerateTitle" : "vault.recoveryKey.createTitle")}
      onClose={() => onFinished(false)}
      buttons={[
        { id: "skip", label: t(props.skippable ? "vault.recoveryKey.skip" : "vault.recoveryKey.later") },
        { id: "create", label: t(regenerate ? "vault.recoveryKey.regenerate" : "vault.recoveryKey.createTitle"), style: "primary", disabled: master === "" },
      ]}
      onButton={(id) => (id === "create" ? void submit() : onFinished(false))}
    >
      <p>{props.lead ?? t("vault.recoveryKey.introLine1")}</p>
      <ul className="vault-list">
        <li>{t("vault.recoveryKey.introLine2")}</li>
        <li>{t("vault.recoveryKey.introLine3")}</li>
        {regenerate && <li>{t("vault.recoveryKey.introLine4")}</li>}
        {!props.skippable && reason === "first-set" && <li>{t("vault.recoveryKey.requiredByPolicy")}</li>}
      </ul>
      {props.master === undefined && (
        <PasswordField label={t("common.prompts.masterPassword")} value={typed} onChange={setTyped} onEnter={() => void submit()} autoFocus />
      )}
      <ErrorText text={error} />
    </Dialog>
  );
}
