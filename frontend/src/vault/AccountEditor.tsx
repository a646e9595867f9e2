import { useState } from "react";
import { ItemPicker } from "../extpm/ItemPicker";
import { useI18n } from "../i18n";
import type { ServerTree } from "../frame/catalogue";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { LazyGenerateDialog, LazyImportDialog } from "../keys/lazy";
import type { KeyTarget, OpenSession } from "../keys/model";
import { isObject, type PolicySnapshot } from "../settings/edit";
import { Dialog } from "../ui/Dialog";
import { entersSecret, formFrom, formProblem, passwordBlocked, saveInput, type AccountForm } from "./accountForm";
import { serverChoices, storageBadge } from "./accounts";
import { ErrorText, PasswordField } from "./fields";
import { MasterPasswordDialog } from "./MasterPasswordDialog";
import { hasStoredSecret, isLinked, requiresExternal, type AccountSummary, type VaultStatus } from "./model";
import { Dropdown } from "../ui/Dropdown";
import "./vault.css";

export interface AccountEditorProps {
  readonly api: Facade;
  /** The account being edited; null for a new one. */
  readonly account: AccountSummary | null;
  readonly tree: ServerTree;
  readonly status: VaultStatus | null;
  readonly policy: PolicySnapshot | null;
  readonly onStatus: (status: unknown) => void;
  /** The list should be loaded again (a secret was erased here). */
  readonly onChanged: () => void;
  readonly onSaved: (account: AccountSummary) => void;
  readonly onClose: () => void;
  /** Connected SSH sessions, for installing a generated public key. */
  readonly sessions?: readonly OpenSession[];
}

function keyFacts(key: unknown): string | null {
  if (!isObject(key)) return null;
  const parts = [key.type, key.bits, key.fingerprint].filter((v) => typeof v === "string" || typeof v === "number");
  return parts.length > 0 ? parts.join(" · ") : null;
}

/** The form for one vault account. */
export function AccountEditor(props: AccountEditorProps) {
  const { api, onStatus } = props;
  const { t } = useI18n();
  const externalOnly = requiresExternal(props.policy);
  const [account, setAccount] = useState<AccountSummary | null>(props.account);
  const [form, setForm] = useState<AccountForm>(() => formFrom(props.account));
  const [error, setError] = useState<string | null>(null);
  const [askMaster, setAskMaster] = useState(false);
  const [askUnlink, setAskUnlink] = useState(false);
  const [picking, setPicking] = useState(false);
  const [keyDialog, setKeyDialog] = useState<"import" | "generate" | null>(null);
  const linked = account !== null && isLinked(account);
  const edit = (patch: Partial<AccountForm>) => setForm((f) => ({ ...f, ...patch }));

  const save = async (checkMaster: boolean) => {
    const problem = formProblem(form);
    if (problem) {
      setError(problem);
      return;
    }
    if (checkMaster && props.status?.masterPasswordEnabled !== true && entersSecret(form, externalOnly)) {
      setAskMaster(true);
      return;
    }
    try {
      const saved = (await api.vault.save(saveInput(form, account, externalOnly))) as AccountSummary;
      props.onSaved(saved);
    } catch (e) {
      setError(displayError(e));
    }
  };
  const clearStored = async () => {
    if (!account) return;
    try {
      setAccount((await api.vault.clearSecret(account.id)) as AccountSummary);
      props.onChanged();
    } catch (e) {
      setError(displayError(e));
    }
  };
  const unlink = async () => {
    if (!account) return;
    setAskUnlink(false);
    try {
      setAccount((await api.vault.unlinkExternal(account.id)) as AccountSummary);
      edit({ secret: "" });
    } catch (e) {
      setError(displayError(e));
    }
  };

  const linkOther = (ref: Record<string, unknown>) => {
    if (!account) return;
    setPicking(false);
    api.vault.linkExternal({ ref, accountId: account.id, clearLocal: true }).then(
      (linkedAccount) => {
        setAccount(linkedAccount as AccountSummary);
        edit({ secret: "" });
        props.onChanged();
      },
      (e: unknown) => setError(displayError(e)),
    );
  };

  const stored = account !== null && account.hasSecret;
  const keyTarget: KeyTarget | null = form.serverId !== null && form.username.trim() !== ""
    ? { serverId: form.serverId, username: form.username.trim(), ...(account ? { accountId: account.id } : {}) }
    : null;
  const keyButton = (kind: "import" | "generate") => (
    <button
      type="button"
      className="button"
      disabled={keyTarget === null}
      data-tip={keyTarget === null ? t("vault.vaultDialog.pickServerFirst") : undefined}
      onClick={() => setKeyDialog(kind)}
    >
      {t(kind === "import" ? "vault.vaultDialog.importKey" : "vault.vaultDialog.generateKey")}
    </button>
  );
  const facts = keyFacts(account?.key);
  return (
    <>
      <Dialog
        title={t(account ? "vault.vaultDialog.editTitle" : "vault.vaultDialog.addTitle")}
        onClose={props.onClose}
        buttons={[
          { id: "cancel", label: t("common.action.cancel") },
          { id: "save", label: t("common.action.save"), style: "primary" },
        ]}
        onButton={(id) => (id === "save" ? void save(true) : props.onClose())}
      >
        <label className="field">
          <span>{t("vault.vaultDialog.server")}</span>
          <Dropdown value={form.serverId ?? ""} onChange={(id) => edit({ serverId: id === "" ? null : id })} options={[
            { value: "", label: t("vault.vaultDialog.noServer") },
            ...serverChoices(props.tree.servers).map((s) => ({ value: s.id, label: s.label })),
          ]} />
        </label>
        {form.serverId === null && <p className="vault-note">{t("vault.vaultDialog.serverHint")}</p>}
        <label className="field">
          <span>{t("vault.vaultDialog.username")}</span>
          <input value={form.username} autoComplete="off" onChange={(e) => edit({ username: e.target.value })} />
        </label>
        <label className="field">
          <span>{t("vault.vaultDialog.colAuth")}</span>
          <Dropdown value={form.kind} disabled={linked} onChange={(kind) => edit({ kind: kind === "key" ? "key" : "password" })} options={[
            { value: "password", label: t("common.prompts.passwordLabel") },
            { value: "key", label: t("vault.vaultDialog.kindKey") },
          ]} />
        </label>
        {form.kind === "key" && (
          <>
            <label className="field">
              <span>{t("vault.vaultDialog.pastePrivateKey")}</span>
              <textarea
                className="vault-mono vault-textarea"
                rows={4}
                spellCheck={false}
                value={form.privateKey}
                placeholder={account?.hasPrivateKey ? t("vault.vaultDialog.storedPlaceholder") : "-----BEGIN OPENSSH PRIVATE KEY-----"}
                onChange={(e) => edit({ privateKey: e.target.value })}
              />
            </label>
            <label className="field">
              <span>{t("vault.vaultDialog.orKeyPath")}</span>
              <input value={form.keyPath} placeholder="~/.ssh/id_ed25519" onChange={(e) => edit({ keyPath: e.target.value })} />
            </label>
            <div className="vault-row">
              {keyButton("import")}
              {keyButton("generate")}
            </div>
            {facts && <p className="vault-note vault-mono">{facts}</p>}
          </>
        )}
        {linked ? (
          <div>
            <span className="badge">{storageBadge(account)}</span>
            <p className="vault-note">{t("vault.vaultDialog.externalNote")}</p>
            <button type="button" className="button" onClick={() => setPicking(true)}>{t("vault.vaultDialog.linkOther")}</button>
            {!externalOnly && (
              <button type="button" className="button" onClick={() => setAskUnlink(true)}>{t("vault.vaultDialog.unlinkUseLocal")}</button>
            )}
          </div>
        ) : passwordBlocked(form, externalOnly) ? (
          <p className="vault-note">{t("vault.vaultDialog.requireExternalNote", { policy: t("vault.extpmModel.requireExternal") })}</p>
        ) : (
          <PasswordField
            label={t(form.kind === "key" ? "vault.vaultDialog.keyPassphrase" : "common.prompts.passwordLabel")}
            value={form.secret}
            onChange={(secret) => edit({ secret })}
            {...(stored ? { description: t("vault.vaultDialog.storedPlaceholder") } : {})}
          />
        )}
        {form.kind === "key" && (
          <PasswordField
            label={t("vault.vaultDialog.extraAuthPassword")}
            value={form.loginPassword}
            onChange={(loginPassword) => edit({ loginPassword })}
            description={t(account?.hasLoginPassword ? "vault.vaultDialog.storedPlaceholder" : "vault.vaultDialog.extraAuthHint")}
          />
        )}
        {account && hasStoredSecret(account) && (
          <button type="button" className="button" onClick={() => void clearStored()}>{t("vault.vaultDialog.clearStoredButton")}</button>
        )}
        <label className="field">
          <span>{t("vault.vaultDialog.note")}</span>
          <input value={form.note} onChange={(e) => edit({ note: e.target.value })} />
        </label>
        <ErrorText text={error} />
      </Dialog>
      {askMaster && (
        <MasterPasswordDialog
          api={api}
          status={{ masterPasswordEnabled: false, needsMasterSetup: props.status?.needsMasterSetup === true }}
          policy={props.policy}
          onClose={() => setAskMaster(false)}
          onDone={(status) => {
            setAskMaster(false);
            onStatus(status);
            void save(false);
          }}
        />
      )}
      {keyDialog === "import" && keyTarget && (
        <LazyImportDialog
          api={api}
          servers={props.tree.servers}
          status={props.status}
          target={keyTarget}
          onClose={() => setKeyDialog(null)}
          onDone={(saved) => {
            setKeyDialog(null);
            props.onSaved(saved);
          }}
        />
      )}
      {keyDialog === "generate" && keyTarget && (
        <LazyGenerateDialog
          api={api}
          servers={props.tree.servers}
          status={props.status}
          sessions={props.sessions ?? []}
          target={keyTarget}
          onClose={() => setKeyDialog(null)}
          onDone={(saved) => {
            setKeyDialog(null);
            props.onSaved(saved);
          }}
        />
      )}
      {picking && account && <ItemPicker api={api} onClose={() => setPicking(false)} onPick={linkOther} />}
      {askUnlink && account && (
        <Dialog
          title={t("vault.vaultDialog.unlinkTitle")}
          size="small"
          onClose={() => setAskUnlink(false)}
          buttons={[
            { id: "cancel", label: t("common.action.cancel") },
            { id: "unlink", label: t("vault.vaultDialog.unlinkAction"), style: "primary" },
          ]}
          onButton={(id) => (id === "unlink" ? void unlink() : setAskUnlink(false))}
        >
          <p>{t("vault.vaultDialog.unlinkMessage", { username: account.username })}</p>
        </Dialog>
      )}
    </>
  );
}
