import { useCallback, useEffect, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { Select } from "../settings/controls";
import { SettingRow, SettingsSection } from "../settings/SettingsContext";
import { ExportDialog } from "./ExportDialog";
import { LEVELS, readStatus, TRACE_POLL_MS, traceMinutesLeft, type DiagStatus } from "./statusModel";
import "./diag.css";

const S = "diag.settings.";

/** The "Diagnostic log" group of the General page: the log level, the diagnostics folder and the bundle export. */
export function DiagnosticsSection() {
  const { t } = useI18n();
  const { api } = useFrameStore();
  const [status, setStatus] = useState<DiagStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [exporting, setExporting] = useState(false);

  const refresh = useCallback(async () => {
    if (!api) return;
    try {
      setStatus(readStatus(await api.diag.status()));
    } catch (e) {
      setError(displayError(e));
    }
  }, [api]);

  useEffect(() => {
    let live = true;
    api?.diag.status().then(
      (answer) => live && setStatus(readStatus(answer)),
      (e: unknown) => live && setError(displayError(e)),
    );
    return () => {
      live = false;
    };
  }, [api]);

  // A trace level ends by itself: keep asking while it runs.
  const tracing = status?.level === "trace";
  useEffect(() => {
    if (!tracing || !api) return;
    let live = true;
    const timer = setInterval(() => {
      api.diag.status().then((answer) => live && setStatus(readStatus(answer)), () => undefined);
    }, TRACE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [tracing, api]);

  const choose = async (level: string) => {
    if (!api) return;
    try {
      setStatus(readStatus(await api.diag.setLevel(level)));
      setError(null);
    } catch (e) {
      setError(displayError(e));
      await refresh();
    }
  };

  const openFolder = async () => {
    try {
      await api?.diag.openFolder();
      setError(null);
    } catch (e) {
      setError(displayError(e));
    }
  };

  const minutes = status ? traceMinutesLeft(status, Date.now()) : null;
  const description = status?.envOverride ? `${t(`${S}description`)} ${t(`${S}envOverride`)}` : t(`${S}description`);
  const locked = status?.policyLocked === true;
  return (
    <SettingsSection category="general" groupKey="diag.settings.group" title={t(`${S}group`)}>
      {error && <p className="diag-settings-error" role="alert">{error}</p>}
      <SettingRow
        id="general.diag"
        description={description}
        lockText={locked ? t("settings.context.pinnedByPolicy") : null}
      >
        <span className="diag-settings-inline">
          <Select
            label={t(`${S}levelLabel`)}
            value={status?.level ?? "info"}
            choices={LEVELS.map((level) => ({ value: level, labelKey: `${S}level.${level}` }))}
            disabled={!status || locked}
            onChange={(level) => void choose(level)}
          />
          {minutes !== null && <small>{t(`${S}traceLeft`, { minutes })}</small>}
        </span>
      </SettingRow>
      <SettingRow id="general.diagExport" description={t(`${S}exportDescription`)}>
        <span className="diag-settings-inline">
          <button type="button" className="button" disabled={!status?.dir} onClick={() => void openFolder()}>
            {t(`${S}openFolder`)}
          </button>
          <button type="button" className="button" onClick={() => setExporting(true)}>{t(`${S}export`)}</button>
        </span>
      </SettingRow>
      {exporting && api && <ExportDialog api={api} onClose={() => setExporting(false)} />}
    </SettingsSection>
  );
}
