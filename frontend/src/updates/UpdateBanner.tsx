import { useEffect, useRef, useState } from "react";
import { openAbout } from "../about/open";
import { useFrameStore } from "../frame/FrameContext";
import { registerSettingsDot } from "../frame/registrations";
import { useI18n } from "../i18n";
import { bannerVisible, isBusy, percent, readDismissed, restartWarningKey, selfApplying, wantsDot, writeDismissed } from "./model";
import { useUpdateFlow } from "./useUpdateFlow";
import { useUpdateStatus } from "./useUpdateStatus";
import "./updates.css";

/** The notice above the main content while a release is offered, and the one toast about the last update applied. */
export function UpdateBanner() {
  const { t } = useI18n();
  const store = useFrameStore();
  const status = useUpdateStatus(store.api);
  const flow = useUpdateFlow(store.api, status);
  const [dismissed, setDismissed] = useState<string | null>(() => readDismissed(localStorage));
  const toasted = useRef(false);

  const apply = status?.applyResult;
  useEffect(() => {
    if (!apply || toasted.current) return;
    toasted.current = true;
    if (apply.ok) store.toast({ tone: "success", text: t("update.updateBanner.updatedToast", { to: apply.to }) });
    else store.toast({ tone: "error", text: apply.message ?? t("update.updateBanner.rolledBackToast", { to: apply.to }), duration: 0 });
  }, [apply, store, t]);

  const dot = status !== null && wantsDot(status.phase);
  useEffect(() => (dot ? registerSettingsDot("updates", "accent") : undefined), [dot]);

  if (!status || !store.api || !bannerVisible(status, dismissed, flow.ask !== null)) return null;
  const latest = status.latest!;
  const self = selfApplying(status.installMethod);
  const busy = isBusy(status.phase);
  const details = <button type="button" className="button" onClick={openAbout}>{t("common.settings.moreDetails")}</button>;

  let text: string;
  if (flow.ask) text = t(restartWarningKey(flow.ask), { sessions: flow.ask.sessions, transfers: flow.ask.transfers });
  else if (self && status.phase === "downloading") text = t("update.updateBanner.progress", { v: latest.version, pct: percent(status.received, status.total) });
  else if (self && status.phase === "installing") text = t("update.updateBanner.installingText");
  else if (flow.error) text = flow.error;
  else text = t("update.updateBanner.available", { v: latest.version });

  let actions = null;
  if (flow.ask) {
    actions = (
      <>
        <button type="button" className="button button-primary" onClick={flow.confirm}>{t("update.updateBanner.openButton")}</button>
        <button type="button" className="button" onClick={flow.cancel}>{t("common.action.cancel")}</button>
      </>
    );
  } else if (self && (status.phase === "available" || status.phase === "ready") && latest.file) {
    actions = (
      <>
        <button type="button" className="button button-primary" disabled={flow.busy} onClick={flow.start}>{t("update.updateBanner.openButton")}</button>
        {details}
      </>
    );
  } else if (!busy) {
    actions = details;
  }
  return (
    <div className="update-banner" role="status" data-update-banner={latest.version}>
      <span className="update-banner-text">{text}</span>
      {self && status.phase === "downloading" && (
        <progress max={100} value={percent(status.received, status.total)} aria-label={t("update.updatePanel.progressLabel")} />
      )}
      {actions}
      {!busy && (
        <button type="button" className="button" aria-label={t("update.updateBanner.dismissAria")} data-tip={t("update.updateBanner.dismissAria")}
          onClick={() => {
            writeDismissed(localStorage, latest.version);
            setDismissed(latest.version);
          }}>×</button>
      )}
    </div>
  );
}
