import { useEffect, useState } from "react";
import { useI18n } from "../i18n";
import { useFrameStore } from "../frame/FrameContext";
import { registerSettingsDot } from "../frame/registrations";
import { fmtDateTime } from "../format";
import { readAuditState, readNotice, titleKey, withNotice, type AuditWriteState, type WriteErrorNotice } from "./writeErrors";
import "./frame.css";

/**
 * One banner per source whose log could not be written, above the tab panes, until dismissed; and, while
 * audit events are being lost, a standing banner that only the log writing again takes away.
 */
export function WriteErrorBanners() {
  const { t } = useI18n();
  const store = useFrameStore();
  const [notices, setNotices] = useState<readonly WriteErrorNotice[]>([]);
  const [losing, setLosing] = useState<AuditWriteState | null>(null);

  useEffect(() => store.api?.logs.onWriteError((payload: unknown) => {
    const notice = readNotice(payload);
    if (notice) setNotices((list) => withNotice(list, notice));
  }), [store]);

  useEffect(() => {
    const logs = store.api?.logs;
    if (!logs) return undefined;
    let heard = false;
    const off = logs.onWriteStateChanged((payload: unknown) => {
      const state = readAuditState(payload);
      if (!state) return;
      heard = true;
      setLosing(state.failing ? state : null);
      // Writing works again: the audit log's own notices are over too.
      if (!state.failing) setNotices((list) => list.filter((n) => n.source !== "audit"));
    });
    // A window opened or reloaded while events are being lost asks once; a change heard meanwhile is newer.
    logs.writeState().then((payload: unknown) => {
      const state = readAuditState(payload);
      if (state && !heard) setLosing(state.failing ? state : null);
    }, () => undefined);
    return off;
  }, [store]);

  const listed = losing ? notices.filter((n) => n.source !== "audit") : notices;
  const shown = listed.length > 0 || losing !== null;
  useEffect(() => (shown ? registerSettingsDot("writeErrors", "warning") : undefined), [shown]);

  if (!shown) return null;
  const openSettings = () => void store.openSettings({ category: "logging" });
  return (
    <div className="write-error-banners">
      {losing && (
        <div className="write-error-banner write-error-standing" data-source="audit" role="alert">
          <span className="write-error-text">
            {t("shell.app.auditEventsLost", { time: losing.since === null ? "" : fmtDateTime(losing.since, true), message: losing.message, dir: losing.dir })}
          </span>
          <button type="button" className="button" onClick={openSettings}>{t("common.connect.openSettings")}</button>
        </div>
      )}
      {listed.map((n) => (
        <div key={n.source} className="write-error-banner" data-source={n.source} role="alert">
          <span className="write-error-text">{`${t(titleKey(n.source))}: ${n.message} (${n.dir})`}</span>
          <button type="button" className="button" onClick={openSettings}>{t("common.connect.openSettings")}</button>
          <button type="button" className="button write-error-close" aria-label={t("common.action.close")} data-tip={t("common.action.close")}
            onClick={() => setNotices((list) => list.filter((x) => x.source !== n.source))}>×</button>
        </div>
      ))}
    </div>
  );
}
