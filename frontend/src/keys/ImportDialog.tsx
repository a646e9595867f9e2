import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import type { CatalogueServer } from "../frame/catalogue";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import type { AccountSummary, VaultStatus } from "../vault/model";
import { CheckBox, ErrorLine, Notes, SecretField, TargetFields } from "./fields";
import {
  canStorePassphrase, formatLabel, importNotes, keyTypeLabel, readInspection, readReply, type ImportMode, type Inspection,
  type KeyTarget,
} from "./model";
import "./keys.css";

/** Inspection waits for typing to pause this long. */
export const INSPECT_DELAY_MS = 250;

const PASSPHRASE_DETAILS = ["key_passphrase_required", "key_passphrase_wrong"];

export interface ImportDialogProps {
  readonly api: Facade;
  readonly servers: readonly CatalogueServer[];
  readonly status: VaultStatus | null;
  readonly target?: KeyTarget;
  /** The server and user the fields start with, when there is no fixed target. */
  readonly prefill?: { readonly serverId: string; readonly username: string };
  readonly onDone: (account: AccountSummary) => void;
  readonly onClose: () => void;
}

/** Imports a pasted or chosen private key into a vault key account. */
export function ImportDialog(props: ImportDialogProps) {
  const { api, target } = props;
  const { t } = useI18n();
  const [serverId, setServerId] = useState(target?.serverId ?? props.prefill?.serverId ?? "");
  const [username, setUsername] = useState(target?.username ?? props.prefill?.username ?? "");
  const [path, setPath] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [mode, setMode] = useState<ImportMode>("store");
  const [passphrase, setPassphrase] = useState("");
  const [savePassphrase, setSavePassphrase] = useState(false);
  const [inspection, setInspection] = useState<Inspection | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [detail, setDetail] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const latest = useRef(0);
  const canStore = canStorePassphrase(props.status);

  const source = path !== null ? { path } : text.trim() !== "" ? { text } : null;
  const sourceKey = source === null ? "" : JSON.stringify(source);

  useEffect(() => {
    const seq = ++latest.current;
    if (source === null) {
      setInspection(null);
      setError(null);
      setDetail(null);
      return;
    }
    const timer = setTimeout(() => {
      api.keys.inspect({ source, ...(passphrase !== "" ? { passphrase } : {}) }).then(
        (value: unknown) => {
          if (seq !== latest.current) return;
          const reply = readReply(value);
          if (reply.ok) {
            setInspection(readInspection(reply));
            setError(null);
            setDetail(null);
          } else {
            setInspection(null);
            const shown = reply.code !== "needsPassphrase";
            setError(shown ? reply.message : null);
            setDetail(shown ? reply.detail ?? null : null);
          }
        },
        (e: unknown) => {
          if (seq !== latest.current) return;
          setInspection(null);
          setError(displayError(e));
          setDetail(null);
        },
      );
    }, INSPECT_DELAY_MS);
    return () => clearTimeout(timer);
    // The source is compared by its text.
  }, [api, sourceKey, passphrase]);

  const chooseFile = async () => {
    try {
      const chosen: unknown = await api.keys.chooseFile();
      if (typeof chosen === "string" && chosen !== "") {
        setPath(chosen);
        setText("");
      }
    } catch {
      // A failed choice changes nothing.
    }
  };

  const encrypted = inspection?.encrypted === true;
  const asksPassphrase = encrypted || (detail !== null && PASSPHRASE_DETAILS.includes(detail));
  const effectiveMode: ImportMode = path !== null ? mode : "store";
  const ready = source !== null && serverId !== "" && username.trim() !== ""
    && (!encrypted || passphrase !== "" || effectiveMode === "reference");

  const submit = async () => {
    if (!ready || busy || source === null) return;
    setBusy(true);
    setError(null);
    try {
      const reply = readReply(await api.keys.import({
        serverId,
        username: username.trim(),
        source,
        mode: effectiveMode,
        ...(passphrase !== "" ? { passphrase } : {}),
        ...(savePassphrase && passphrase !== "" ? { storePassphrase: true } : {}),
        ...(target?.accountId ? { accountId: target.accountId } : {}),
      }));
      if (reply.ok) {
        setPassphrase("");
        props.onDone(reply.account as AccountSummary);
        return;
      }
      setError(reply.message);
      setDetail(reply.detail ?? null);
    } catch (e) {
      setError(displayError(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={t("keys.keyImportDialog.title")}
      onClose={props.onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "import", label: t("keys.keyImportDialog.submit"), style: "primary", disabled: !ready || busy },
      ]}
      onButton={(id) => (id === "import" ? void submit() : props.onClose())}
    >
      {!target && (
        <TargetFields
          servers={props.servers}
          serverLabel={t("keys.keyImportDialog.server")}
          usernameLabel={t("keys.keyImportDialog.username")}
          serverId={serverId}
          username={username}
          onServer={setServerId}
          onUsername={setUsername}
        />
      )}
      <div className="keys-row">
        <button type="button" className="button" onClick={() => void chooseFile()}>{t("keys.keyImportDialog.pickFile")}</button>
        {path !== null && <code className="keys-mono">{path}</code>}
      </div>
      {path === null ? (
        <label className="field">
          <span>{t("keys.keyImportDialog.pasteLabel")}</span>
          <textarea
            className="keys-mono"
            rows={6}
            spellCheck={false}
            autoComplete="off"
            placeholder="-----BEGIN OPENSSH PRIVATE KEY-----"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
        </label>
      ) : (
        <fieldset>
          <legend>{t("keys.keyImportDialog.modeLegend")}</legend>
          {(["store", "reference"] as const).map((m) => (
            <label key={m} className="keys-row">
              <input type="radio" name="keys-import-mode" value={m} checked={mode === m} onChange={() => setMode(m)} />
              {t(m === "store" ? "keys.keyImportDialog.modeStore" : "keys.keyImportDialog.modeReference")}
            </label>
          ))}
        </fieldset>
      )}
      {inspection && (
        <>
          <p className="keys-row" data-testid="key-summary">
            <span>{formatLabel(inspection.format)}</span>
            {inspection.meta && (
              <>
                <span>{keyTypeLabel(inspection.meta)}</span>
                <code className="keys-mono" data-tip={inspection.meta.fingerprint}>{inspection.meta.fingerprint}</code>
              </>
            )}
          </p>
          <Notes notes={importNotes(inspection, effectiveMode)} />
        </>
      )}
      {asksPassphrase && (
        <>
          <SecretField label={t("keys.keyImportDialog.passphrase")} value={passphrase} onChange={setPassphrase} onEnter={() => void submit()} />
          <CheckBox
            label={t("keys.keyImportDialog.savePassphrase")}
            checked={savePassphrase && canStore}
            disabled={passphrase === "" || !canStore}
            onChange={setSavePassphrase}
            {...(!canStore ? { description: t("keys.keyImportDialog.savePassphraseNeedsMaster") } : {})}
          />
        </>
      )}
      <ErrorLine text={error} />
    </Dialog>
  );
}
