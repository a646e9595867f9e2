import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { ErrorLine } from "./fields";
import { readReply } from "./model";
import "./keys.css";

export interface PublicKey {
  readonly line: string;
  readonly fingerprint: string;
}

/** A public-key line with copy and, through an open session of its server, install. */
export function PublicKeyPanel(props: { readonly api: Facade; readonly accountId: string; readonly publicKey: PublicKey; readonly sessionId: string | null }) {
  const { api, accountId, publicKey, sessionId } = props;
  const { t } = useI18n();
  const [info, setInfo] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const run = async (action: () => Promise<string | null>) => {
    setInfo(null);
    setError(null);
    setBusy(true);
    try {
      setInfo(await action());
    } catch (e) {
      setError(displayError(e));
    } finally {
      setBusy(false);
    }
  };
  const copy = () => run(async () => {
    await api.term.clipboardWrite(publicKey.line);
    return t("keys.publicKeyDialog.copied");
  });
  const install = () => run(async () => {
    const reply = readReply(await api.keys.installPublic({ sessionId, accountId }));
    if (!reply.ok) {
      setError(reply.message);
      return null;
    }
    return reply.result === "added"
      ? t("keys.publicKeyDialog.installed", { path: typeof reply.path === "string" ? reply.path : "" })
      : t("keys.publicKeyDialog.alreadyInstalled");
  });

  return (
    <div className="keys-public">
      <p className="keys-public-line" data-testid="public-key-line">{publicKey.line}</p>
      <p className="keys-mono keys-muted">{publicKey.fingerprint}</p>
      <div className="keys-row">
        <button type="button" className="button" disabled={busy} onClick={() => void copy()}>{t("common.action.copy")}</button>
        <button
          type="button"
          className="button"
          disabled={busy || sessionId === null}
          aria-busy={busy || undefined}
          data-tip={sessionId === null ? t("keys.publicKeyDialog.needConnection") : undefined}
          onClick={() => void install()}
        >
          {t("keys.publicKeyDialog.install")}
        </button>
      </div>
      {info && <p className="keys-muted" role="status">{info}</p>}
      <ErrorLine text={error} />
    </div>
  );
}

/** The public key of a stored key account. */
export function PublicKeyDialog(props: {
  readonly api: Facade;
  readonly accountId: string;
  readonly label: string;
  readonly sessionId: string | null;
  readonly onClose: () => void;
}) {
  const { api, accountId } = props;
  const { t } = useI18n();
  const [key, setKey] = useState<PublicKey | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let open = true;
    api.keys.exportPublic(accountId).then(
      (value: unknown) => {
        if (!open) return;
        const reply = readReply(value);
        if (!reply.ok) setError(reply.message);
        else setKey({ line: String(reply.line ?? ""), fingerprint: String(reply.fingerprint ?? "") });
      },
      (e: unknown) => open && setError(displayError(e)),
    );
    return () => {
      open = false;
    };
  }, [api, accountId]);

  return (
    <Dialog
      title={t("keys.publicKeyDialog.title", { label: props.label })}
      onClose={props.onClose}
      buttons={[{ id: "close", label: t("common.action.close") }]}
      onButton={props.onClose}
    >
      {key ? (
        <PublicKeyPanel api={api} accountId={accountId} publicKey={key} sessionId={props.sessionId} />
      ) : error === null ? (
        <p className="keys-muted">{t("keys.publicKeyDialog.loading")}</p>
      ) : null}
      <ErrorLine text={error} />
    </Dialog>
  );
}
