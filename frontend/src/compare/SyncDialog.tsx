import { useId, useMemo, useState } from "react";
import { fmtBytes } from "../format";
import { useI18n } from "../i18n";
import { CONFLICT_POLICIES } from "../transfers/conflictModel";
import { Dialog } from "../ui/Dialog";
import { planCopy, type CompareResult, type Direction } from "./model";
import { Dropdown } from "../ui/Dropdown";
import "./compare.css";

const policyKey = (value: string, key: string) => (value === "rename" ? "sftp.compareView.policyRenameKeepBoth" : key);

/** What copying the selection would queue, with the conflict policy to queue it with. */
export function SyncDialog({ result, selection, direction, onClose, onStart }: {
  readonly result: CompareResult;
  readonly selection: ReadonlySet<string>;
  readonly direction: Direction;
  readonly onClose: () => void;
  readonly onStart: (requests: readonly Record<string, unknown>[]) => void;
}) {
  const { t } = useI18n();
  const selectId = useId();
  const [policy, setPolicy] = useState("overwrite");
  const plan = useMemo(() => planCopy(result, selection, direction, policy), [result, selection, direction, policy]);
  const canStart = plan.ok && plan.requests.length > 0;
  const skippedText = plan.ok
    ? plan.skipped.slice(0, 3).map((s) => `${s.relPath} (${t(s.reasonKey)})`).join(", ") + (plan.skipped.length > 3 ? ", …" : "")
    : "";

  return (
    <Dialog
      title={t("sftp.compareView.syncTitle")}
      onClose={onClose}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "start", label: t("sftp.compareView.startCopy"), style: "primary", disabled: !canStart },
      ]}
      onButton={(id) => {
        if (id === "start" && plan.ok && canStart) onStart(plan.requests);
        else onClose();
      }}
    >
      <p>{t(direction === "toRight" ? "sftp.compareView.directionRight" : "sftp.compareView.directionLeft")}</p>
      {!plan.ok && <p role="alert" className="field-error">{t(plan.errorKey)}</p>}
      {plan.ok && (
        <ul className="fc-plan">
          <li>
            {plan.folders > 0
              ? t("sftp.compareView.planFilesFolders", { files: plan.files, folders: plan.folders, size: fmtBytes(plan.bytes) })
              : t("sftp.compareView.planFiles", { files: plan.files, size: fmtBytes(plan.bytes) })}
          </li>
          <li>{t("sftp.compareView.planConflicts", { count: plan.overwrites })}</li>
          {plan.skipped.length > 0 && <li>{t("sftp.compareView.planSkipped", { count: plan.skipped.length })} {skippedText}</li>}
        </ul>
      )}
      <div className="field">
        <label htmlFor={selectId}>{t("sftp.compareView.conflictLabel")}</label>
        <Dropdown id={selectId} value={policy} onChange={setPolicy}
          options={CONFLICT_POLICIES.map(([value, key]) => ({ value, label: t(policyKey(value, key)) }))} />
        <p className="muted">{t("sftp.compareView.conflictDesc")}</p>
      </div>
      {result.truncated && <p className="fc-warning">{t("sftp.compareView.partialResult")}</p>}
      <p className="muted">{t("sftp.compareView.noDeleteNote")}</p>
    </Dialog>
  );
}
