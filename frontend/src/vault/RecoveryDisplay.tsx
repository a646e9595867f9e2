import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { ErrorText, useContentProtection } from "./fields";
import { confirmationGroupIndex, confirmsRecovery, RECOVERY_FILE_NAME, recoveryFileText, recoveryGroups } from "./model";
import "./vault.css";

export interface RecoveryDisplayProps {
  readonly api: Facade;
  readonly code: string;
  /** When the code was made; now when absent. */
  readonly createdAt?: number;
  readonly title?: string;
  readonly lead?: string;
  readonly onDone: (confirmed: boolean) => void;
}

/** Shows a new recovery code once; "Done" waits until the user typed its highlighted group back. */
export function RecoveryDisplay(props: RecoveryDisplayProps) {
  const { api, code, onDone } = props;
  const { t } = useI18n();
  useContentProtection(api);
  const [createdAt] = useState(() => props.createdAt ?? Date.now());
  const [entry, setEntry] = useState("");
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  // The dialog focuses its first control; the confirmation field is the one wanted.
  useEffect(() => field.current?.focus(), []);
  const groups = recoveryGroups(code);
  const highlighted = confirmationGroupIndex(groups);
  const confirmed = confirmsRecovery(code, entry);

  const copy = async () => {
    try {
      await api.vault.recoveryCopy(code);
      setError(null);
      setNote(t("vault.recoveryKey.copiedNote"));
    } catch (e) {
      setError(displayError(e));
    }
  };
  const save = async () => {
    try {
      const path = await api.term.saveText(recoveryFileText(code, createdAt), RECOVERY_FILE_NAME);
      setError(null);
      if (typeof path === "string" && path !== "") setNote(t("vault.recoveryKey.savedNote", { path }));
    } catch (e) {
      setError(displayError(e));
    }
  };

  return (
    <>
      <Dialog
        title={props.title ?? t("vault.recoveryKey.keyLabel")}
        onClose={() => setAsking(true)}
        buttons={[{ id: "done", label: t("common.action.done"), style: "primary", disabled: !confirmed }]}
        onButton={() => confirmed && onDone(true)}
      >
        <p>{props.lead ?? t("vault.recoveryKey.shownOnceIntro")}</p>
        <div className="vault-code" aria-label={t("vault.recoveryKey.keyLabel")}>
          {groups.map((g, i) => (
            <span
              key={i}
              className={`vault-code-group${i === 0 ? " vault-code-prefix" : ""}${i === highlighted ? " vault-code-confirm" : ""}`}
              data-confirm={i === highlighted ? "" : undefined}
            >
              {g}
            </span>
          ))}
        </div>
        <div className="vault-row">
          <button type="button" className="button" onClick={() => void copy()}>{t("common.action.copy")}</button>
          <button type="button" className="button" onClick={() => void save()}>{t("vault.recoveryKey.saveAsFile")}</button>
        </div>
        {note && <p className="vault-note" role="status">{note}</p>}
        <p className="vault-note">{t("vault.recoveryKey.keepApartNote")}</p>
        <label className="field">
          <span>{t("vault.recoveryKey.confirmWritten")}</span>
          <input
            ref={field}
            className="vault-mono"
            autoComplete="off"
            spellCheck={false}
            placeholder="XXXXX"
            value={entry}
            onChange={(e) => setEntry(e.target.value)}
            onKeyDown={(e) => {
              // The group typed back is the last step: Enter finishes as Done does.
              if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
              e.preventDefault();
              if (confirmed) onDone(true);
            }}
          />
        </label>
        <ErrorText text={error} />
      </Dialog>
      {asking && (
        <Dialog
          title={t("vault.recoveryKey.unconfirmedTitle")}
          size="small"
          tone="danger"
          icon="warning"
          onClose={() => setAsking(false)}
          buttons={[
            { id: "cancel", label: t("common.action.cancel") },
            { id: "close", label: t("vault.recoveryKey.closeAnyway"), style: "danger" },
          ]}
          onButton={(id) => (id === "close" ? onDone(false) : setAsking(false))}
        >
          <p>{t("vault.recoveryKey.unconfirmedBody")}</p>
        </Dialog>
      )}
    </>
  );
}
