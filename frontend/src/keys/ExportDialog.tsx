import { useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { ErrorLine, SecretField } from "./fields";
import { readReply } from "./model";
import "./keys.css";

/** Writes a stored private key to a file the user picks, after the master password. */
export function ExportDialog(props: {
  readonly api: Facade;
  readonly accountId: string;
  readonly onExported: (path: string) => void;
  readonly onClose: () => void;
}) {
  const { t } = useI18n();
  const [master, setMaster] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    if (master === "" || busy) return;
    setBusy(true);
    setError(null);
    try {
      const value: unknown = await props.api.keys.exportPrivate(props.accountId, master);
      // No answer: the save dialog was cancelled.
      if (value === null || value === undefined) {
        props.onClose();
        return;
      }
      const reply = readReply(value);
      if (reply.ok) {
        setMaster("");
        props.onExported(typeof reply.path === "string" ? reply.path : "");
      } else setError(reply.message);
    } catch (e) {
      setError(displayError(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      title={t("keys.keyManager.exportPrivate")}
      size="small"
      tone="danger"
      onClose={props.onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "export", label: t("keys.keyManager.export"), style: "danger", disabled: master === "" || busy },
      ]}
      onButton={(id) => (id === "export" ? void submit() : props.onClose())}
    >
      <p className="keys-note-warning">{t("keys.keyManager.exportWarning")}</p>
      <SecretField label={t("common.prompts.masterPassword")} value={master} onChange={setMaster} onEnter={() => void submit()} autoFocus />
      <ErrorLine text={error} />
    </Dialog>
  );
}
