import { useI18n } from "../i18n";
import { ContextMenu } from "../ui/ContextMenu";
import type { Basis } from "./diffMarks";
import type { DirCompare } from "./useDirCompare";
import type { BrowseSync } from "./useBrowseSync";
import "./sftp.css";

/** The switches for browse sync and difference marks; a right click on the second opens the basis menu. */
export function CompareSwitches({ sync, compare, syncDisabled }: { sync: BrowseSync; compare: DirCompare; syncDisabled: boolean }) {
  const { t } = useI18n();
  return (
    <>
      <label className="sftp-switch">
        <input type="checkbox" checked={sync.base !== null} disabled={syncDisabled} onChange={(e) => sync.setOn(e.target.checked)} /> {t("sftp.sftpView.syncBrowse")}
      </label>
      <label className="sftp-switch" onContextMenu={(e) => { e.preventDefault(); compare.setBasisMenu({ x: e.clientX, y: e.clientY }); }}>
        <input type="checkbox" checked={compare.marksOn} onChange={(e) => compare.setMarksOn(e.target.checked)} /> {t("sftp.sftpView.dirCompare")}
      </label>
    </>
  );
}

/** The basis of the difference marks, while its menu is open; `onChosen` hears the chosen basis's label. */
export function BasisMenu({ compare, onChosen }: { compare: DirCompare; onChosen?(label: string): void }) {
  const { t } = useI18n();
  if (!compare.basisMenu) return null;
  const entry = (value: Basis, key: string) => ({
    label: t(key),
    checked: compare.basis === value,
    run: () => {
      compare.setBasis(value);
      onChosen?.(t(key));
    },
  });
  return (
    <ContextMenu at={compare.basisMenu} onClose={() => compare.setBasisMenu(null)}
      entries={[entry("sizeTime", "sftp.sftpView.basisSizeTime"), entry("size", "sftp.sftpView.basisSize")]} />
  );
}
