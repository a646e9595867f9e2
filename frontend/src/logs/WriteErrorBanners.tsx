import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { useFrameStore } from "../frame/FrameContext";
import { registerSettingsDot } from "../frame/registrations";
import { readNotice, titleKey, withNotice, type WriteErrorNotice } from "./writeErrors";
import "./frame.css";

/** One banner per source whose log could not be written, above the tab panes, until dismissed. */
export function WriteErrorBanners() {
  const { t } = useI18n();
  const store = useFrameStore();
  const [notices, setNotices] = useState<readonly WriteErrorNotice[]>([]);

  useEffect(() => store.api?.logs.onWriteError((payload: unknown) => {
    const notice = readNotice(payload);
    if (notice) setNotices((list) => withNotice(list, notice));
  }), [store]);

  const shown = notices.length > 0;
  useEffect(() => (shown ? registerSettingsDot("writeErrors", "warning") : undefined), [shown]);

  if (!shown) return null;
  return (
    <div className="write-error-banners">
      {notices.map((n) => (
        <div key={n.source} className="write-error-banner" data-source={n.source} role="alert">
          <span className="write-error-text">{`${t(titleKey(n.source))}: ${n.message} (${n.dir})`}</span>
          <button type="button" className="button" onClick={() => void store.openSettings({ category: "logging" })}>
            {t("common.connect.openSettings")}
          </button>
          <button type="button" className="button write-error-close" aria-label={t("common.action.close")} data-tip={t("common.action.close")}
            onClick={() => setNotices((list) => list.filter((x) => x.source !== n.source))}>×</button>
        </div>
      ))}
    </div>
  );
}
