import { useState } from "react";
import { useI18n } from "../i18n";
import type { CatalogueServer } from "../frame/catalogue";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import type { AccountSummary, VaultStatus } from "../vault/model";
import { CheckBox, ErrorLine, SecretField, TargetFields } from "./fields";
import {
  ALGORITHMS, algorithmLabel, canStorePassphrase, isRsa, readReply, sessionFor, type Algorithm, type KeyTarget, type OpenSession,
} from "./model";
import { PublicKeyPanel, type PublicKey } from "./PublicKey";
import { Dropdown } from "../ui/Dropdown";
import "./keys.css";

export interface GenerateDialogProps {
  readonly api: Facade;
  readonly servers: readonly CatalogueServer[];
  readonly status: VaultStatus | null;
  readonly sessions: readonly OpenSession[];
  readonly target?: KeyTarget;
  /** The server and user the fields start with, when there is no fixed target. */
  readonly prefill?: { readonly serverId: string; readonly username: string };
  /** Called when the result view closes, with the saved account. */
  readonly onDone: (account: AccountSummary) => void;
  readonly onClose: () => void;
}

/** Generates a key pair into a vault key account, then shows its public key. */
export function GenerateDialog(props: GenerateDialogProps) {
  const { api, target } = props;
  const { t } = useI18n();
  const [serverId, setServerId] = useState(target?.serverId ?? props.prefill?.serverId ?? "");
  const [username, setUsername] = useState(target?.username ?? props.prefill?.username ?? "");
  const [algorithm, setAlgorithm] = useState<Algorithm>("ed25519");
  const [comment, setComment] = useState("");
  const [passphrase, setPassphrase] = useState("");
  const [confirm, setConfirm] = useState("");
  const [savePassphrase, setSavePassphrase] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<{ account: AccountSummary; publicKey: PublicKey } | null>(null);
  const canStore = canStorePassphrase(props.status);

  const mismatch = passphrase !== "" && confirm !== "" && confirm !== passphrase;
  const ready = serverId !== "" && username.trim() !== "" && (passphrase === "" || confirm === passphrase);

  const submit = async () => {
    if (!ready || busy) return;
    setBusy(true);
    setError(null);
    try {
      const reply = readReply(await api.keys.generate({
        serverId,
        username: username.trim(),
        algorithm,
        ...(comment.trim() !== "" ? { comment: comment.trim() } : {}),
        ...(passphrase !== "" ? { passphrase } : {}),
        ...(savePassphrase && passphrase !== "" ? { storePassphrase: true } : {}),
        ...(target?.accountId ? { accountId: target.accountId } : {}),
      }));
      if (!reply.ok) {
        setError(reply.message);
        return;
      }
      setPassphrase("");
      setConfirm("");
      const key = (reply.publicKey ?? {}) as Partial<PublicKey>;
      setResult({ account: reply.account as AccountSummary, publicKey: { line: String(key.line ?? ""), fingerprint: String(key.fingerprint ?? "") } });
    } catch (e) {
      setError(displayError(e));
    } finally {
      setBusy(false);
    }
  };

  if (result) {
    const finish = () => props.onDone(result.account);
    return (
      <Dialog title={t("keys.keyGenerateDialog.done")} onClose={finish} buttons={[{ id: "close", label: t("common.action.close") }]} onButton={finish}>
        <PublicKeyPanel api={api} accountId={result.account.id} publicKey={result.publicKey} sessionId={sessionFor(props.sessions, serverId)} />
      </Dialog>
    );
  }

  return (
    <Dialog
      title={t("keys.keyGenerateDialog.title")}
      onClose={props.onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "generate", label: t("keys.keyGenerateDialog.submit"), style: "primary", disabled: !ready || busy },
      ]}
      onButton={(id) => (id === "generate" ? void submit() : props.onClose())}
    >
      {!target && (
        <TargetFields
          servers={props.servers}
          serverLabel={t("keys.keyGenerateDialog.server")}
          usernameLabel={t("keys.keyGenerateDialog.username")}
          serverId={serverId}
          username={username}
          onServer={setServerId}
          onUsername={setUsername}
        />
      )}
      <label className="field">
        <span>{t("keys.keyGenerateDialog.kind")}</span>
        <Dropdown value={algorithm} onChange={(a) => setAlgorithm(a as Algorithm)} options={ALGORITHMS.map((a) => ({ value: a, label: algorithmLabel(a) }))} />
      </label>
      {isRsa(algorithm) && <p className="keys-muted">{t("keys.keyGenerateDialog.rsaSlow")}</p>}
      <label className="field">
        <span>{t("keys.keyGenerateDialog.comment")}</span>
        <input value={comment} autoComplete="off" placeholder="user@host" onChange={(e) => setComment(e.target.value)} />
      </label>
      <SecretField label={t("keys.keyGenerateDialog.passphraseOptional")} value={passphrase} onChange={setPassphrase} autoComplete="new-password" />
      {passphrase !== "" && (
        <>
          <SecretField
            label={t("keys.keyGenerateDialog.passphraseConfirm")}
            value={confirm}
            onChange={setConfirm}
            onEnter={() => void submit()}
            autoComplete="new-password"
            error={mismatch ? t("keys.keyGenerateDialog.passphraseMismatch") : null}
          />
          <CheckBox
            label={t("keys.keyGenerateDialog.savePassphrase")}
            checked={savePassphrase && canStore}
            disabled={!canStore}
            onChange={setSavePassphrase}
            {...(!canStore ? { description: t("keys.keyGenerateDialog.savePassphraseNeedsMaster") } : {})}
          />
        </>
      )}
      <ErrorLine text={error} />
    </Dialog>
  );
}
