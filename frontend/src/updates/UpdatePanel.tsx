import { useState } from "react";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { displayError } from "../ipc/request";
import { isBusy, megabytes, percent, restartWarningKey, selfApplying, type UpdateStatus } from "./model";
import { ReleaseNotes, UpdateError } from "./parts";
import { useUpdateFlow, type UpdateFlow } from "./useUpdateFlow";
import { useUpdateStatus } from "./useUpdateStatus";
import "./updates.css";

export interface UpdatePanelProps {
  readonly api: Facade;
  /** Inside the settings page, which holds the switch for automatic checks. */
  readonly inSettings?: boolean;
}

function StatusLines({ status, inSettings }: { readonly status: UpdateStatus; readonly inSettings: boolean }) {
  const { t, tRich } = useI18n();
  const { phase, latest, applyResult } = status;
  const self = selfApplying(status.installMethod);
  const lines = [];
  if (applyResult && !applyResult.ok) lines.push(<p key="apply" role="alert">{applyResult.message ?? ""}</p>);
  // A downloaded update's own message already says it is not installed into a development build.
  const readyNote = phase === "ready" && !!latest && !!status.message;
  if (status.developmentBuild && !readyNote) lines.push(<p key="dev">{t("update.updatePanel.developmentBuild")}</p>);
  if (phase === "idle") {
    lines.push(
      <p key="idle">
        {applyResult?.ok
          ? t("update.updatePanel.updatedTo", { to: applyResult.to })
          : t(inSettings ? "update.updatePanel.neverCheckedHere" : "update.updatePanel.neverChecked")}
      </p>,
    );
  }
  if (phase === "disabled") lines.push(<p key="disabled">{t("update.updatePanel.disabledByPolicy")}</p>);
  if (phase === "upToDate") {
    lines.push(status.mustUpdate
      ? <p key="must" role="alert">{status.message ?? ""}</p>
      : <p key="latest">{t("update.updatePanel.upToDate", { currentVersion: status.currentVersion })}</p>);
  }
  if (phase === "error") lines.push(<div key="error" className="update-alert" role="alert"><UpdateError raw={status.message} errorKind={status.errorKind} /></div>);
  if (latest && (phase === "available" || phase === "downloading" || phase === "ready" || phase === "installing")) {
    lines.push(
      <p key="offer">
        {tRich(latest.prerelease ? "update.updatePanel.availablePrerelease" : "update.updatePanel.availableStable",
          { version: latest.version }, { b: (children) => <strong>{children}</strong> })}
      </p>,
    );
    if (status.mustUpdate) lines.push(<p key="mustUpdate" role="alert">{t("update.updatePanel.mustUpdate")}</p>);
    if (latest.notes) lines.push(<ReleaseNotes key="notes" notes={latest.notes} />);
    if (phase === "available" && status.message) lines.push(<p key="msg">{status.message}</p>);
    if (phase === "downloading") {
      const pct = percent(status.received, status.total);
      lines.push(
        <div key="progress" className="update-progress">
          <progress max={100} value={pct} aria-label={t("update.updatePanel.progressLabel")} />
          <span>{pct}% ({megabytes(status.received)} / {megabytes(status.total)})</span>
          {self && <p>{t("update.updatePanel.restartAfterDownload")}</p>}
        </div>,
      );
    }
    if (phase === "ready") {
      if (!self) lines.push(<p key="verified">{t("update.updatePanel.downloadVerified")}</p>);
      if (status.message) lines.push(<p key="readyMsg" className="update-mono">{status.message}</p>);
    }
    if (phase === "installing") {
      lines.push(self
        ? <div key="installing"><progress aria-label={t("update.updatePanel.applyingLabel")} /><p>{t("update.updateBanner.installingText")}</p></div>
        : <p key="installing">{t("update.updatePanel.installStarted")}</p>);
    }
  }
  return <>{lines}</>;
}

interface ActionsProps {
  readonly status: UpdateStatus;
  readonly flow: UpdateFlow;
  readonly attempt: (work: () => Promise<unknown>) => void;
  readonly api: Facade;
}

function Actions({ status, flow, attempt, api }: ActionsProps) {
  const { t } = useI18n();
  const [confirmInstall, setConfirmInstall] = useState(false);
  const self = selfApplying(status.installMethod);
  const file = status.latest?.file ?? null;
  if (flow.ask) {
    return (
      <div className="update-actions">
        <p>{t(restartWarningKey(flow.ask), { sessions: flow.ask.sessions, transfers: flow.ask.transfers })}</p>
        <button type="button" className="button button-primary" onClick={flow.confirm}>{t("update.updatePanel.title")}</button>
        <button type="button" className="button" onClick={flow.cancel}>{t("common.action.cancel")}</button>
      </div>
    );
  }
  const download = () => attempt(() => api.updates.download());
  const buttons = [];
  if (self && status.phase === "available" && file) {
    buttons.push(<button key="update" type="button" className="button button-primary" disabled={flow.busy} onClick={flow.start}>
      {t("update.updatePanel.updateWithSize", { size: megabytes(file.size) })}</button>);
  }
  if (self && status.phase === "ready") {
    buttons.push(<button key="restart" type="button" className="button button-primary" disabled={flow.busy} onClick={flow.start}>
      {t("update.updatePanel.updateAndRestart")}</button>);
  }
  if (!self && status.phase === "available" && file) {
    buttons.push(<button key="download" type="button" className="button button-primary" onClick={download}>
      {t("update.updatePanel.downloadWithSize", { size: megabytes(file.size) })}</button>);
  }
  if (status.phase === "error" && file) {
    buttons.push(self
      ? <button key="retry" type="button" className="button" disabled={flow.busy} onClick={flow.start}>{t("common.action.retry")}</button>
      : <button key="again" type="button" className="button" onClick={download}>{t("update.updatePanel.downloadAgain")}</button>);
  }
  if (status.installMethod === "installer" && status.phase === "ready") {
    buttons.push(confirmInstall
      ? (
        <span key="confirm">
          <span>{t("update.updatePanel.installConfirm")}</span>
          <button type="button" className="button button-primary" onClick={() => attempt(() => api.updates.install())}>
            {t("update.updatePanel.installAndQuit")}</button>
          <button type="button" className="button" onClick={() => setConfirmInstall(false)}>{t("common.action.cancel")}</button>
        </span>
      )
      : <button key="install" type="button" className="button button-primary" onClick={() => setConfirmInstall(true)}>
        {t("update.updatePanel.installButton")}</button>);
  }
  if (status.installMethod === "manual" && status.phase === "ready") {
    buttons.push(<button key="reveal" type="button" className="button button-primary" onClick={() => attempt(() => api.updates.reveal())}>
      {t("update.updatePanel.revealFile")}</button>);
  }
  return buttons.length > 0 ? <div className="update-actions">{buttons}</div> : null;
}

/** The update status with its actions, in the About dialog and on the settings page. */
export function UpdatePanel({ api, inSettings = false }: UpdatePanelProps) {
  const { t } = useI18n();
  const status = useUpdateStatus(api);
  const flow = useUpdateFlow(api, status);
  const [error, setError] = useState<string | null>(null);
  const attempt = (work: () => Promise<unknown>) => {
    setError(null);
    work().catch((e: unknown) => setError(displayError(e)));
  };
  const phase = status?.phase ?? "idle";
  const failure = error ?? flow.error;
  return (
    <section className="update-panel" aria-label={t("update.updatePanel.title")}>
      <header className="update-panel-head">
        <h3>{t("update.updatePanel.title")}</h3>
        <button type="button" className="button" disabled={isBusy(phase) || phase === "disabled"}
          onClick={() => attempt(() => api.updates.check())}>
          {t(phase === "checking" ? "update.updatePanel.checking" : "update.updatePanel.checkButton")}
        </button>
      </header>
      {status && <StatusLines status={status} inSettings={inSettings} />}
      {failure !== null && <div className="update-alert" role="alert"><UpdateError raw={failure} /></div>}
      {status && <Actions status={status} flow={flow} attempt={attempt} api={api} />}
    </section>
  );
}
