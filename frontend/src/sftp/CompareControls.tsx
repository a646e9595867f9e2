import { useState } from "react";
import { useI18n } from "../i18n";
import { ContextMenu } from "../ui/ContextMenu";
import { Icon } from "../ui/Icon";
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

/** The link icon of a pane's path bar while browse sync is on: the base folders or the outside state, and the ways to change them. */
export function SyncLink({ sync }: { sync: BrowseSync }) {
  const { t } = useI18n();
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  if (!sync.base) return null;
  const state = sync.outside ? t("sftp.useBrowseSync.outsideNotice") : t("sftp.useBrowseSync.base", sync.base);
  return (
    <>
      <button type="button" className={`fp-sync-link${sync.outside ? " outside" : ""}`} aria-label={t("sftp.useBrowseSync.linkLabel")}
        aria-haspopup="menu" data-tip={state} onClick={(e) => {
          const r = e.currentTarget.getBoundingClientRect();
          setMenu({ x: r.left, y: r.bottom });
        }}>
        <Icon name="link" size={14} />
      </button>
      {menu && (
        <ContextMenu at={menu} label={t("sftp.useBrowseSync.linkLabel")} onClose={() => setMenu(null)} entries={[
          { label: state, disabled: true },
          { label: t("sftp.useBrowseSync.rebase"), separatorBefore: true, run: () => sync.setOn(true) },
          { label: t("sftp.useBrowseSync.turnOff"), run: () => sync.setOn(false) },
        ]} />
      )}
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
