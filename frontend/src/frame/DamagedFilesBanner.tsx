import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { useFrameStore } from "./FrameContext";
import { damagedLines, fileName, readDamaged, type DamagedFile } from "./damagedFiles";
import "./damagedFiles.css";

/** One notice per data file that did not read whole at start, until dismissed. */
export function DamagedFilesBanner() {
  const { t } = useI18n();
  const store = useFrameStore();
  const [files, setFiles] = useState<readonly DamagedFile[]>([]);

  useEffect(() => {
    let live = true;
    store.api?.data.damaged().then((payload: unknown) => {
      if (live) setFiles(readDamaged(payload));
    }, () => undefined);
    return () => {
      live = false;
    };
  }, [store]);

  if (files.length === 0) return null;
  return (
    <div className="damaged-files">
      {files.map((d) => (
        <section key={d.file} className="damaged-file" role="alert" aria-label={t("shell.damaged.title", { file: fileName(d.file) })}>
          <div className="damaged-file-body">
            <strong>{t("shell.damaged.title", { file: fileName(d.file) })}</strong>
            {damagedLines(d, t).map((line, i) => <div key={i}>{line}</div>)}
            {d.reason !== "" && <code className="damaged-file-reason">{d.reason}</code>}
          </div>
          <button type="button" className="button damaged-file-close" aria-label={t("common.action.close")} data-tip={t("common.action.close")}
            onClick={() => setFiles((list) => list.filter((x) => x.file !== d.file))}>×</button>
        </section>
      ))}
    </div>
  );
}
