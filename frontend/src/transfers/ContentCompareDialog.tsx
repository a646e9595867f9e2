import { useEffect, useState } from "react";
import { fmtBytes } from "../format";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import type { CompareSide } from "./conflictModel";
import { compareSources, ROW_LIMIT, type DiffSource } from "./contentCompare";
import "./transfers.css";

export interface ContentCompareDialogProps {
  readonly api: Pick<Facade, "diff">;
  readonly left: CompareSide;
  readonly right: CompareSide;
  readonly onClose: () => void;
}

type Read = { readonly state: "reading" } | { readonly state: "failed"; readonly message: string } | { readonly state: "read"; readonly left: DiffSource; readonly right: DiffSource };

/** Both files side by side, line by line when both are text. */
export function ContentCompareDialog({ api, left, right, onClose }: ContentCompareDialogProps) {
  const { t } = useI18n();
  const [read, setRead] = useState<Read>({ state: "reading" });
  useEffect(() => {
    let current = true;
    Promise.all([api.diff.read(left.spec), api.diff.read(right.spec)]).then(
      ([a, b]) => current && setRead({ state: "read", left: a as DiffSource, right: b as DiffSource }),
      (error: unknown) => current && setRead({ state: "failed", message: displayError(error) }),
    );
    return () => {
      current = false;
    };
  }, [api, left.spec, right.spec]);

  return (
    <Dialog
      title={t("sftp.contentCompareDialog.title")}
      onClose={onClose}
      size="large"
      buttons={[{ id: "close", label: t("common.action.close") }]}
      onButton={onClose}
    >
      {read.state === "reading" && Array.from({ length: 6 }, (_, i) => <div key={i} className="compare-placeholder" aria-hidden="true" />)}
      {read.state === "failed" && <p role="alert" className="field-error">{read.message}</p>}
      {read.state === "read" && <Result left={left} right={right} a={read.left} b={read.right} />}
    </Dialog>
  );
}

function Result({ left, right, a, b }: { left: CompareSide; right: CompareSide; a: DiffSource; b: DiffSource }) {
  const { t } = useI18n();
  const result = compareSources(a, b);
  return (
    <>
      <p>
        <span className={`badge ${result.same ? "badge-success" : "badge-danger"}`}>
          {t(result.same ? "sftp.contentCompareDialog.same" : "sftp.contentCompareDialog.differ")}
        </span>
        {result.kind === "lines" && (result.removed > 0 || result.added > 0) && (
          <> {t("sftp.contentCompareDialog.lineCounts", { removed: result.removed, added: result.added })}</>
        )}
      </p>
      <ul className="compare-sides">
        <li>{left.label} · {fmtBytes(a.size)}</li>
        <li>{right.label} · {fmtBytes(b.size)}</li>
      </ul>
      {result.kind === "hashOnly" && (
        <p role="note">{result.reasonKeys.map((k) => t(k)).join(" ")} {t("sftp.contentCompareDialog.hashOnly")}</p>
      )}
      {result.kind === "tooMany" && <p role="note">{t("sftp.contentCompareDialog.tooManyDiffs")}</p>}
      {result.kind === "lines" && (
        <>
          <table className="compare-table" aria-label={t("sftp.contentCompareDialog.tableLabel")}>
            <tbody>
              {result.rows.map((row, i) => (
                <tr key={i} className={`compare-row-${row.kind}`} data-kind={row.kind}>
                  <td className="compare-no">{row.leftNo ?? ""}</td>
                  <td className="compare-left">{row.left ?? ""}</td>
                  <td className="compare-no">{row.rightNo ?? ""}</td>
                  <td className="compare-right">{row.right ?? ""}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {result.more && <p>{t("sftp.contentCompareDialog.firstRows", { count: ROW_LIMIT })}</p>}
        </>
      )}
    </>
  );
}
