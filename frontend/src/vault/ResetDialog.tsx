import { useEffect, useState } from "react";
import { translate, useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { isObject, type PolicySnapshot } from "../settings/edit";
import { Dialog } from "../ui/Dialog";
import { ErrorText } from "./fields";
import { MasterPasswordDialog } from "./MasterPasswordDialog";
import { portabilityAllows, readStatus, resetRows, resetSummary, type ResetPreview, type VaultStatus } from "./model";
import "./vault.css";

export const EXTERNAL_SERVERS_SHOWN = 8;

export interface ResetDialogProps {
  readonly api: Facade;
  readonly via: "menu" | "forgot";
  readonly usableRecovery: boolean;
  readonly policy?: PolicySnapshot | null;
  readonly onImport?: () => void;
  /** Cancelled before anything was erased. */
  readonly onClose: () => void;
  /** The vault was reset; the status is the latest one. */
  readonly onDone: (status: VaultStatus) => void;
}

/** The phrase the user types to confirm a reset, in the current language. */
export const resetPhrase = (): string => translate("vault.vaultModel.resetPhrase");

/** Erases the vault after showing what goes with it. */
export function ResetDialog(props: ResetDialogProps) {
  const { api, onDone } = props;
  const { t } = useI18n();
  const [preview, setPreview] = useState<ResetPreview | "pending" | "failed">("pending");
  const [phrase, setPhrase] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<{ status: VaultStatus; masterSet: boolean } | null>(null);
  const [settingMaster, setSettingMaster] = useState(false);
  const canImport = props.onImport !== undefined && portabilityAllows(props.policy, "vaultImport");

  useEffect(() => {
    let live = true;
    api.vault.resetPreview().then(
      (value) => live && setPreview(isObject(value) ? (value as ResetPreview) : "failed"),
      () => live && setPreview("failed"),
    );
    return () => {
      live = false;
    };
  }, [api]);

  const submit = async () => {
    try {
      const status = readStatus(await api.vault.reset(props.via)) ?? {};
      setError(null);
      setDone({ status, masterSet: false });
    } catch (e) {
      setError(displayError(e));
    }
  };

  if (done && settingMaster) {
    return (
      <MasterPasswordDialog
        api={api}
        status={{ masterPasswordEnabled: false, needsMasterSetup: false }}
        policy={props.policy ?? null}
        onClose={() => setSettingMaster(false)}
        onDone={(status) => {
          setSettingMaster(false);
          setDone({ status: Object.keys(status).length > 0 ? status : done.status, masterSet: true });
        }}
      />
    );
  }
  if (done) {
    const servers = typeof preview === "object" && Array.isArray(preview.externalServers) ? preview.externalServers : [];
    const buttons = done.masterSet
      ? [{ id: "later", label: t("common.action.close") }]
      : [
          { id: "later", label: t("vault.vaultReset.later") },
          ...(canImport ? [{ id: "import", label: t("vault.vaultReset.importBackup") }] : []),
          { id: "master", label: t("vault.vaultReset.setMaster"), style: "primary" as const },
        ];
    return (
      <Dialog
        title={t("vault.vaultReset.doneTitle")}
        onClose={() => onDone(done.status)}
        buttons={buttons}
        onButton={(id) => {
          if (id === "master") return setSettingMaster(true);
          onDone(done.status);
          if (id === "import") props.onImport?.();
        }}
      >
        <p>{t("vault.vaultReset.doneBodyErased")}</p>
        {done.masterSet ? (
          <p>{t("vault.vaultReset.doneBodyMasterSet")}</p>
        ) : (
          <ul className="vault-list">
            <li>{t("vault.vaultReset.doneHintSetMaster")}</li>
            {canImport && <li>{t("vault.vaultReset.doneHintBackup")}</li>}
          </ul>
        )}
        {servers.length > 0 && (
          <section>
            <h3 className="vault-heading">{t("vault.vaultReset.externalServersHeading")}</h3>
            <ul className="vault-list">
              {servers.slice(0, EXTERNAL_SERVERS_SHOWN).map((s, i) => <li key={s.id ?? i}>{s.name ?? s.id}</li>)}
            </ul>
            {servers.length > EXTERNAL_SERVERS_SHOWN && <p>{t("vault.vaultReset.andMore", { count: servers.length - EXTERNAL_SERVERS_SHOWN })}</p>}
            <p className="vault-note">{t("vault.vaultReset.externalServersNote")}</p>
          </section>
        )}
      </Dialog>
    );
  }
  const ready = phrase === resetPhrase() && preview !== "pending";
  const backups = typeof preview === "object" && Array.isArray(preview.backups) ? preview.backups : [];
  return (
    <Dialog
      title={t("vault.vaultReset.confirmTitle")}
      tone="danger"
      icon="warning"
      onClose={props.onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "reset", label: t("common.action.reset"), style: "danger", disabled: !ready },
      ]}
      onButton={(id) => (id === "reset" ? ready && void submit() : props.onClose())}
    >
      <p>{t("vault.vaultReset.confirmBody")}</p>
      {props.usableRecovery && <p className="vault-note">{t("vault.vaultReset.recoveryHint")}</p>}
      {preview === "pending" && <p className="vault-note">{t("vault.vaultReset.checking")}</p>}
      {preview === "failed" && <p className="vault-note">{t("vault.vaultReset.countFailed")}</p>}
      {typeof preview === "object" && (
        <>
          <p>{resetSummary(preview)}</p>
          <dl className="vault-facts">
            {resetRows(preview).map((row) => (
              <div key={row.label} className="vault-fact">
                <dt>{row.label}</dt>
                <dd>{t("vault.vaultReset.itemCount", { count: row.count })}</dd>
              </div>
            ))}
          </dl>
          {backups.length > 0 && (
            <section>
              <h3 className="vault-heading">{t("vault.vaultReset.oldBackupsHeading")} ({backups.length})</h3>
              <pre className="vault-mono">{backups.join("\n")}</pre>
              <p className="vault-note">{t("vault.vaultReset.backupsNote")}</p>
            </section>
          )}
        </>
      )}
      <p className="vault-note">{t("vault.vaultReset.untouchedNote")}</p>
      <label className="field">
        <span>{t("vault.vaultReset.phraseLabel", { phrase: resetPhrase() })}</span>
        <input autoComplete="off" spellCheck={false} value={phrase} onChange={(e) => setPhrase(e.target.value)} />
      </label>
      <ErrorText text={error} />
    </Dialog>
  );
}
