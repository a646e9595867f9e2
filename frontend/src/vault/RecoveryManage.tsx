import { useState } from "react";
import { useI18n } from "../i18n";
import { fmtDateTime } from "../format";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { ErrorText, PasswordField } from "./fields";
import { mayRecoveryRemove, mayRecoverySkip, recoveryPolicyOf, type VaultStatus } from "./model";
import { RecoveryCreate } from "./RecoveryCreate";
import "./vault.css";

export interface StatusDialogProps {
  readonly api: Facade;
  /** The status the dialog opened with; its recovery policy holds while it is open. */
  readonly status: VaultStatus;
  /** Hands a new status to the window. */
  readonly onStatus: (status: unknown) => void;
  readonly onClose: () => void;
}

async function reportFresh(api: Facade, onStatus: (status: unknown) => void): Promise<void> {
  try {
    onStatus(await api.vault.status());
  } catch {
    // The window keeps the status it had.
  }
}

/** The recovery key's facts, its replacement and its removal. */
export function RecoveryManage({ api, status, onStatus, onClose }: StatusDialogProps) {
  const { t } = useI18n();
  const policy = recoveryPolicyOf(status);
  const [current, setCurrent] = useState<VaultStatus>(status);
  const [view, setView] = useState<"facts" | "create" | "remove">("facts");
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const key = current.recovery;

  const report = (value: unknown) => {
    onStatus(value);
    if (typeof value === "object" && value !== null) setCurrent(value as VaultStatus);
  };
  const remove = async () => {
    if (password === "") return;
    try {
      report(await api.vault.recoveryRemove(password));
      setPassword("");
      setError(null);
      setView("facts");
    } catch (e) {
      setError(displayError(e));
    }
  };

  if (view === "create") {
    return (
      <RecoveryCreate
        api={api}
        reason={key ? "regenerate" : "first-set"}
        skippable={mayRecoverySkip(policy)}
        onFinished={() => {
          setView("facts");
          void reportFresh(api, report);
        }}
      />
    );
  }
  if (view === "remove") {
    const back = () => {
      setPassword("");
      setError(null);
      setView("facts");
    };
    return (
      <Dialog
        title={t("vault.recoveryManage.removeTitle")}
        tone="danger"
        size="small"
        onClose={back}
        buttons={[
          { id: "cancel", label: t("common.action.cancel") },
          { id: "remove", label: t("vault.recoveryManage.remove"), style: "danger", disabled: password === "" },
        ]}
        onButton={(id) => (id === "remove" ? void remove() : back())}
      >
        <p>{t("vault.recoveryManage.removeBody")}</p>
        <PasswordField label={t("common.prompts.masterPassword")} value={password} onChange={setPassword} onEnter={() => void remove()} autoFocus />
        <ErrorText text={error} />
      </Dialog>
    );
  }
  const buttons = [
    ...(key && mayRecoveryRemove(policy) ? [{ id: "remove", label: t("vault.recoveryManage.removeButton"), style: "danger" as const }] : []),
    { id: "close", label: t("common.action.close") },
    { id: "create", label: t(key ? "vault.recoveryManage.regenerate" : "vault.recoveryManage.create"), style: "primary" as const },
  ];
  return (
    <Dialog
      title={t("vault.recoveryManage.sectionTitle")}
      onClose={onClose}
      buttons={buttons}
      onButton={(id) => (id === "close" ? onClose() : setView(id === "remove" ? "remove" : "create"))}
    >
      <dl className="vault-facts">
        <dt>{t("vault.recoveryManage.rowStatus")}</dt>
        <dd>
          <span className={`badge ${key ? "vault-badge-success" : "vault-badge-warning"}`}>
            {t(key ? "vault.recoveryManage.statusPresent" : "vault.recoveryManage.statusAbsent")}
          </span>
        </dd>
        {key && (
          <>
            <dt>{t("vault.recoveryManage.rowStart")}</dt>
            <dd className="vault-mono">VHRK-{key.id ?? ""}…</dd>
            <dt>{t("vault.recoveryManage.rowCreated")}</dt>
            <dd>{typeof key.createdAt === "number" ? fmtDateTime(key.createdAt) : "-"}</dd>
          </>
        )}
      </dl>
      <p className="vault-note">{t(key ? "vault.recoveryManage.checkHint" : "vault.recoveryManage.noKeyNote")}</p>
      {policy === "required" && <p className="vault-note">{t("vault.recoveryManage.requiredNote")}</p>}
      <ErrorText text={error} />
    </Dialog>
  );
}

/** Replaces the data key; a recovery key made for the old one is erased on the way. */
export function RotateKeyDialog({ api, status, onStatus, onClose }: StatusDialogProps) {
  const { t } = useI18n();
  const policy = recoveryPolicyOf(status);
  const [password, setPassword] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<{ removed: boolean; master: string } | null>(null);
  const [creating, setCreating] = useState(false);

  const submit = async () => {
    if (password === "") return;
    try {
      const result = (await api.vault.rotateKey(password)) as { status?: unknown; recoveryRemoved?: unknown } | null;
      onStatus(result?.status);
      setDone({ removed: result?.recoveryRemoved === true, master: password });
      setPassword("");
      setError(null);
    } catch (e) {
      setError(displayError(e));
    }
  };

  if (done && creating) {
    return (
      <RecoveryCreate
        api={api}
        master={done.master}
        reason="regenerate"
        skippable={mayRecoverySkip(policy)}
        onFinished={() => {
          void reportFresh(api, onStatus).then(onClose);
        }}
      />
    );
  }
  if (done) {
    const offerNew = done.removed && policy !== "off";
    return (
      <Dialog
        title={t("vault.recoveryManage.rotatedTitle")}
        onClose={onClose}
        buttons={offerNew
          ? [{ id: "later", label: t("vault.recoveryManage.later") }, { id: "create", label: t("vault.recoveryManage.create"), style: "primary" }]
          : [{ id: "close", label: t("common.action.close") }]}
        onButton={(id) => (id === "create" ? setCreating(true) : onClose())}
      >
        <p>{t("vault.recoveryManage.rotatedBody")}</p>
        {done.removed && <p className="vault-note">{t(policy === "off" ? "vault.recoveryManage.removedOld" : "vault.recoveryManage.removedOldCreateNew")}</p>}
      </Dialog>
    );
  }
  return (
    <Dialog
      title={t("vault.recoveryManage.rotateTitle")}
      onClose={onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "rotate", label: t("vault.recoveryManage.regenerate"), style: "primary", disabled: password === "" },
      ]}
      onButton={(id) => (id === "rotate" ? void submit() : onClose())}
    >
      <p>{t("vault.recoveryManage.rotateBody")}</p>
      {status.recovery && <p className="vault-note">{t("vault.recoveryManage.rotateRecoveryWarning")}</p>}
      <PasswordField label={t("common.prompts.masterPassword")} value={password} onChange={setPassword} onEnter={() => void submit()} autoFocus />
      <ErrorText text={error} />
    </Dialog>
  );
}
