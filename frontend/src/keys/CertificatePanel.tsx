import { useCallback, useEffect, useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { isObject } from "../settings/edit";
import { isLocked, readAccounts, readStatus, type AccountSummary } from "../vault/model";
import { certLine, certSource, certState, certStateLabel, certValidity, readCert, type CertMeta } from "./authModel";
import { ErrorLine } from "./fields";
import { readReply } from "./model";
import "./keys.css";

export interface CertificatePanelProps {
  readonly api: Facade;
  readonly accountId: string;
  /** The `cert` member of the account's key description. */
  readonly cert?: unknown;
  /** Seconds since 1970; the current time when absent. */
  readonly now?: number;
  readonly onChanged: () => void;
}

interface Check {
  readonly cert: CertMeta | null;
  readonly warnings: readonly string[];
  readonly matchesKey?: boolean;
}

/** The certificate of a vault key account: its state, and attaching, replacing and detaching one. */
export function CertificatePanel(props: CertificatePanelProps) {
  const { api, accountId, onChanged } = props;
  const { t } = useI18n();
  const [open, setOpen] = useState(false);
  const [path, setPath] = useState("");
  const [text, setText] = useState("");
  const [check, setCheck] = useState<Check | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const cert = readCert(props.cert);
  const now = props.now ?? Math.floor(Date.now() / 1000);

  const reset = () => {
    setOpen(false);
    setPath("");
    setText("");
    setCheck(null);
    setError(null);
  };
  const run = async (call: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await call();
    } catch (e) {
      setError(displayError(e));
    } finally {
      setBusy(false);
    }
  };

  const inspect = () => {
    const source = certSource(path, text);
    if (!source) {
      setError(t("keys.certPanel.enterRequired"));
      return;
    }
    void run(async () => {
      const reply = readReply(await api.certs.inspect({ source, accountId }));
      if (!reply.ok) {
        setCheck(null);
        setError(reply.message);
        return;
      }
      setCheck({
        cert: readCert(reply.cert),
        warnings: Array.isArray(reply.warnings) ? reply.warnings.filter((w): w is string => typeof w === "string") : [],
        ...(typeof reply.matchesKey === "boolean" ? { matchesKey: reply.matchesKey } : {}),
      });
    });
  };
  const attach = () => {
    const source = certSource(path, text);
    if (!source) return;
    void run(async () => {
      const reply = readReply(await api.certs.attach({ accountId, source }));
      if (!reply.ok) {
        setError(reply.message);
        return;
      }
      reset();
      onChanged();
    });
  };
  const detach = () =>
    void run(async () => {
      const reply = readReply(await api.certs.detach(accountId));
      if (!reply.ok) setError(reply.message);
      else onChanged();
    });

  const state = cert ? certState(cert, now) : null;
  return (
    <div className="keys-cert" role="group" aria-label={t("keys.certPanel.title")}>
      {cert && state ? (
        <>
          <div className="keys-row">
            <strong>{t("keys.certPanel.title")}</strong>
            <span className={`badge keys-badge-${state === "valid" ? "success" : "warning"}`}>{certStateLabel(state)}</span>
            <span>{certValidity(cert)}</span>
          </div>
          <p className="keys-mono">{certLine(cert)}</p>
          <div className="keys-row">
            <button type="button" className="button" onClick={() => setOpen(true)}>{t("keys.certPanel.replace")}</button>
            <button type="button" className="button" disabled={busy} onClick={detach}>{t("keys.certPanel.detach")}</button>
          </div>
        </>
      ) : !open ? (
        <div className="keys-row">
          <span className="keys-muted">{t("keys.certPanel.none")}</span>
          <button type="button" className="button" onClick={() => setOpen(true)}>{t("keys.certPanel.attachTitle")}</button>
        </div>
      ) : null}
      {open && (
        <div className="keys-cert-form">
          <label className="field">
            <span>{t("keys.certPanel.pathLabel")}</span>
            <input className="keys-mono" value={path} placeholder="~/.ssh/id_ed25519-cert.pub" autoComplete="off" spellCheck={false} onChange={(e) => setPath(e.target.value)} />
          </label>
          <label className="field">
            <span>{t("keys.certPanel.pasteLabel")}</span>
            <textarea className="keys-mono" rows={3} value={text} spellCheck={false} onChange={(e) => setText(e.target.value)} />
          </label>
          {check && (
            <div data-testid="cert-check">
              {check.cert && <p className="keys-mono">{certLine(check.cert)}</p>}
              {check.matchesKey === false && <p className="keys-error">{t("keys.certPanel.notForKey")}</p>}
              {check.warnings.map((w, i) => <p key={i} className="keys-note-warning">{w}</p>)}
            </div>
          )}
          <ErrorLine text={error} />
          <div className="keys-row">
            <button type="button" className="button" disabled={busy} onClick={inspect}>{t("common.action.confirm")}</button>
            <button type="button" className="button button-primary" disabled={busy || check === null || check.matchesKey === false} onClick={attach}>
              {t("keys.certPanel.attach")}
            </button>
            <button type="button" className="button" onClick={reset}>{t("common.action.close")}</button>
          </div>
        </div>
      )}
      {!open && <ErrorLine text={error} />}
    </div>
  );
}

/**
 * The certificate panel of the sign-in card: shown for the server's key account of the typed user
 * name when it holds a stored key or secret and the vault is open.
 */
export function ServerCertificate(props: { readonly api: Facade; readonly serverId: string; readonly username: string; readonly vault: unknown }) {
  const { api, serverId } = props;
  const [accounts, setAccounts] = useState<readonly AccountSummary[]>([]);
  const load = useCallback(() => {
    if (serverId === "") return;
    api.vault.forServer(serverId).then((list: unknown) => setAccounts(readAccounts(list)), () => setAccounts([]));
  }, [api, serverId]);
  useEffect(load, [load]);

  const status = readStatus(props.vault);
  const account = serverId === "" ? undefined : accounts.find((a) => a.username === props.username.trim());
  if (!account || account.kind !== "key" || !(account.hasPrivateKey || account.hasSecret) || isLocked(status)) return null;
  const key = isObject(account.key) ? account.key : {};
  return <CertificatePanel api={api} accountId={account.id} cert={key.cert} onChanged={load} />;
}
