import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { useI18n } from "../i18n";
import { actionOf, ACTIONS, selectorDisabled, type Action, type Choice, type Row, type Status } from "./importModel";
import { Dropdown } from "../ui/Dropdown";
import "./backup.css";
import "../settings/controls.css";

const STATUS_TONES: Readonly<Record<Status, string>> = {
  new: "success", same: "neutral", different: "warning", policy: "info", invalid: "danger",
};

/** The words of an action depend on the row: "Add" a new item, "Replace with imported" one that differs. */
function actionLabelKey(action: Action, status: Status): string {
  if (action === "import") return status === "new" ? "backup.action.add" : status === "different" ? "backup.action.replace" : "backup.action.import";
  if (action === "keep") return status === "same" ? "backup.action.leave" : "backup.action.keepExisting";
  return action === "both" ? "backup.action.both" : "backup.action.skip";
}

const ROW_PX = 28;
const HEAD_PX = 30;
const MIN_ROWS = 2;
const MAX_ROWS = 10;

/**
 * The height of a grid's box: its header and two to ten rows, then it
 * scrolls. Rows are as tall as their controls make them, which differs
 * between engines (a themed select is taller than 28 pixels in some), so
 * once drawn the header and rows are measured; until then, and where nothing
 * is laid out, the nominal heights stand.
 */
function useGridHeight(box: RefObject<HTMLDivElement | null>, rowCount: number): number {
  const nominal = HEAD_PX + ROW_PX * Math.min(Math.max(rowCount, MIN_ROWS), MAX_ROWS);
  const [measured, setMeasured] = useState<number | null>(null);
  useLayoutEffect(() => {
    const head = box.current?.querySelector("thead")?.getBoundingClientRect().height ?? 0;
    const rows = [...(box.current?.querySelectorAll("tbody > tr") ?? [])].slice(0, MAX_ROWS).map((r) => r.getBoundingClientRect().height);
    if (head <= 0 || rows.some((h) => h <= 0)) return;
    // With no row to measure (identical ones hidden, say) the nominal height stands again.
    const next = rows.length === 0 ? null : Math.ceil(head + rows.reduce((sum, h) => sum + h, 0) + Math.max(MIN_ROWS - rows.length, 0) * rows[0]!);
    if (next !== measured) setMeasured(next);
  });
  return measured ?? nominal;
}

export interface GridProps {
  readonly rows: readonly Row[];
  readonly choice: Choice;
  readonly expanded: ReadonlySet<string>;
  readonly onAction: (row: Row, action: Action) => void;
  readonly onExpand: (row: Row) => void;
}

const expandable = (row: Row) => row.changes.length > 0 || row.hostKeyChange !== undefined || row.warnings.length > 0;

/** One section's rows: name with badges, status, the chosen action and the change toggle. */
export function ImportGrid({ rows, choice, expanded, onAction, onExpand }: GridProps) {
  const { t } = useI18n();
  const box = useRef<HTMLDivElement>(null);
  const height = useGridHeight(box, rows.length);
  return (
    <div ref={box} className="bk-grid-wrap" style={{ height }}>
      <table className="bk-grid">
        <thead>
          <tr>
            <th>{t("backup.importView.colName")}</th>
            <th>{t("backup.importView.colStatus")}</th>
            <th>{t("backup.importView.colAction")}</th>
            <th>{t("backup.importView.colChanges")}</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => (
            <tr key={row.key} data-row={row.key}>
              <td className="bk-name">
                <span className="bk-label">{row.label}</span>
                {row.detail && <small className="bk-detail">{row.detail}</small>}
                {row.createsServer && <span className="badge">{t("backup.importView.badgeAddsServer")}</span>}
                {row.viaPath && <span className="badge">{t("backup.importView.badgeVia", { viaPath: row.viaPath })}</span>}
                {row.commandReview && <span className="badge badge-warn">{t("backup.importView.badgeCommandReview")}</span>}
                {row.warnings.length > 0 && <span className="bk-warn-icon" data-tip={row.warnings.join("\n")} aria-label={t("backup.importView.hasWarnings")}>⚠</span>}
              </td>
              <td><span className={`bk-status bk-tone-${STATUS_TONES[row.status]}`}>{t(`backup.status.${row.status}`)}</span></td>
              <td>
                <Dropdown className="sc-select" aria-label={t(`backup.status.${row.status}`)} value={actionOf(choice, row)}
                  disabled={selectorDisabled(row)} onChange={(a) => onAction(row, a as Action)}
                  options={ACTIONS.filter((a) => row.allowedActions.includes(a) || a === actionOf(choice, row)).map((a) => ({
                    value: a, label: t(actionLabelKey(a, row.status)),
                  }))} />
              </td>
              <td>
                {expandable(row) && (
                  <button type="button" className="button" aria-expanded={expanded.has(row.key)} onClick={() => onExpand(row)}>
                    {t(expanded.has(row.key) ? "backup.importView.collapse" : "backup.importView.expand")}
                  </button>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

/** What an expanded row would change: the fields now and in the file, and its warnings. */
export function ChangeTable({ row }: { row: Row }) {
  const { t } = useI18n();
  const none = t("backup.importView.none");
  const hk = row.hostKeyChange;
  const listed = hk && row.changes.some((c) => c.before === hk.before && c.after === hk.after);
  return (
    <div className="bk-changes" data-changes={row.key}>
      <h4>{row.label}</h4>
      <table>
        <thead>
          <tr>
            <th>{t("backup.importView.colItem")}</th>
            <th>{t("backup.importView.colNow")}</th>
            <th>{t("backup.importView.colFile")}</th>
          </tr>
        </thead>
        <tbody>
          {row.changes.map((c, i) => (
            <tr key={`${c.field}:${i}`}>
              <td>{c.field}</td>
              {c.secret ? (
                <td colSpan={2}>{t("backup.importView.passwordDiffers")}</td>
              ) : (
                <>
                  <td>{c.before ?? none}</td>
                  <td>{c.after ?? none}</td>
                </>
              )}
            </tr>
          ))}
          {hk && !listed && (
            <tr>
              <td>{t("backup.importView.fingerprint")}</td>
              <td><code>{hk.before || none}</code></td>
              <td><code>{hk.after || none}</code></td>
            </tr>
          )}
        </tbody>
      </table>
      {row.warnings.length > 0 && (
        <ul className="bk-warnings">
          {row.warnings.map((w, i) => <li key={i}>{w}</li>)}
        </ul>
      )}
    </div>
  );
}
