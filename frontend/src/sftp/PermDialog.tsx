import { useState } from "react";
import { useI18n } from "../i18n";
import { Dialog } from "../ui/Dialog";
import type { FileEntry } from "./entries";
import {
  buildSpec, canApply, clickCell, hasSpecials, initialPerm, offersRecursive, typeOctal,
  type ChmodSpec, type PathResult, type Scope,
} from "./permModel";
import { usePathApply } from "./usePathApply";
import { Dropdown } from "../ui/Dropdown";
import "./sftp.css";

export interface PermDialogProps {
  readonly entries: readonly FileEntry[];
  readonly paths: readonly string[];
  apply(paths: readonly string[], spec: ChmodSpec): Promise<PathResult[]>;
  onChanged(): void;
  onClose(): void;
}

const SHOWN_FAILURES = 8;

/** Failed paths of a per-path apply, shown until a retry. */
export function FailureList({ failed }: { failed: readonly PathResult[] }) {
  const { t } = useI18n();
  return (
    <ul className="perm-failures">
      {failed.slice(0, SHOWN_FAILURES).map((f) => <li key={f.path}><code>{f.path}</code> {f.error ?? ""}</li>)}
      {failed.length > SHOWN_FAILURES && <li>{t("sftp.chmodDialog.moreFailed", { count: failed.length - SHOWN_FAILURES })}</li>}
    </ul>
  );
}

export function PermDialog(props: PermDialogProps) {
  const { t } = useI18n();
  const [state, setState] = useState(() => initialPerm(props.entries));
  const [advanced, setAdvanced] = useState(() => hasSpecials(props.entries));
  const [recursive, setRecursive] = useState(false);
  const [scope, setScope] = useState<Scope>("all");
  const [strip, setStrip] = useState(true);
  const { paths, busy, failure, run, retrying } = usePathApply(props.paths, props);
  const mixed = state.cells.some((c) => c === "mixed");
  const recursiveOffered = offersRecursive(props.entries);

  const apply = () => run((todo) => props.apply(todo, buildSpec(state, { recursive: recursiveOffered && recursive, scope, stripFileExec: strip })));

  const cell = (index: number, label: string) => {
    const v = state.cells[index];
    return (
      <td key={index}>
        <input type="checkbox" aria-label={label} checked={v === true}
          ref={(el) => { if (el) el.indeterminate = v === "mixed"; }}
          onChange={() => setState((s) => clickCell(s, index))} />
      </td>
    );
  };
  const who = [t("sftp.chmodDialog.owner"), t("sftp.chmodDialog.group"), t("sftp.chmodDialog.others")];
  const what = [t("sftp.chmodDialog.read"), t("sftp.chmodDialog.write"), t("sftp.chmodDialog.execute")];

  return (
    <Dialog title={t("sftp.chmodDialog.title")} onClose={props.onClose} size="small"
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "apply", label: retrying ? t("sftp.chmodDialog.retryFailed") : t("sftp.chmodDialog.apply"), style: "primary", disabled: busy || paths.length === 0 || !canApply(state) },
      ]}
      onButton={(id) => (id === "apply" ? void apply() : props.onClose())}>
      <p className="perm-target">{t("sftp.chmodDialog.target", { count: props.entries.length })}</p>
      <table className="perm-grid">
        <thead><tr><th />{what.map((w) => <th key={w}>{w}</th>)}</tr></thead>
        <tbody>
          {who.map((w, row) => (
            <tr key={w}><th scope="row">{w}</th>{[0, 1, 2].map((col) => cell(row * 3 + col, `${w} ${what[col]}`))}</tr>
          ))}
        </tbody>
      </table>
      <label className="perm-octal">
        {t("sftp.chmodDialog.octal")}
        <input value={state.octal} disabled={mixed} placeholder={mixed ? t("sftp.chmodDialog.mixed") : ""} inputMode="numeric"
          data-tip={mixed ? t("sftp.chmodDialog.mixedHint") : undefined} onChange={(e) => setState((s) => typeOctal(s, e.target.value))} />
      </label>
      <details open={advanced} onToggle={(e) => setAdvanced((e.target as HTMLDetailsElement).open)}>
        <summary>{t("sftp.chmodDialog.advanced")}</summary>
        <table className="perm-grid">
          <tbody><tr>{cell(9, "setuid")}{cell(10, "setgid")}{cell(11, "sticky")}</tr></tbody>
          <tfoot><tr><td>setuid</td><td>setgid</td><td>sticky</td></tr></tfoot>
        </table>
      </details>
      {recursiveOffered && (
        <div className="perm-recursive">
          <label><input type="checkbox" checked={recursive} onChange={(e) => setRecursive(e.target.checked)} /> {t("sftp.chmodDialog.recursive")}</label>
          {recursive && (
            <>
              <Dropdown aria-label={t("sftp.chmodDialog.scope")} value={scope} onChange={(v) => setScope(v as Scope)} options={[
                { value: "all", label: t("sftp.chmodDialog.scopeAll") },
                { value: "dirs", label: t("sftp.chmodDialog.scopeDirs") },
                { value: "files", label: t("sftp.chmodDialog.scopeFiles") },
              ]} />
              {scope !== "dirs" && (
                <label><input type="checkbox" checked={strip} onChange={(e) => setStrip(e.target.checked)} /> {t("sftp.chmodDialog.stripExec")}</label>
              )}
            </>
          )}
        </div>
      )}
      {failure && <p role="alert" className="perm-error">{failure.text}</p>}
      {failure && <FailureList failed={failure.failed} />}
    </Dialog>
  );
}
