import { useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { useFrameStore } from "../frame/FrameContext";
import { section, type Settings } from "../settings/edit";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { Button, FolderControl, NumberField, Switch } from "../settings/controls";
import "./settingsPanes.css";

const R = "settings.panes.recording.";

const RECORDING_DEFAULTS = { defaultOn: false, includeInput: false, dir: "", retentionDays: 90 };

const recordingOf = (settings: Settings) => ({ ...RECORDING_DEFAULTS, ...section(settings, "recording") });

export function RecordingSection() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { values, update } = useSettings();
  const [error, setError] = useState<string | null>(null);
  const recording = recordingOf(values);
  const put = (key: string, value: unknown) => update((s) => ({ ...s, recording: { ...recordingOf(s), [key]: value } }));
  const attempt = async (run: () => Promise<void>) => {
    try {
      await run();
      setError(null);
    } catch (e) {
      setError(displayError(e));
    }
  };
  const choose = () => attempt(async () => {
    const dir = await store.api?.logs.chooseRecordingsFolder();
    if (typeof dir === "string" && dir !== "") put("dir", dir);
  });
  const open = () => attempt(async () => {
    await store.api?.logs.openRecordingsFolder();
  });
  const dir = typeof recording.dir === "string" ? recording.dir : "";
  const days = typeof recording.retentionDays === "number" && Number.isFinite(recording.retentionDays) ? recording.retentionDays : 90;
  return (
    <SettingsSection category="recording" groupKey="settings.group.recording" title={t(`${R}group`)} description={t(`${R}groupDescription`)}>
      <SettingRow id="recording.defaultOn" lockKeys={["recording.defaultOn"]} description={t(`${R}defaultOnDescription`)}>
        <Switch label={t(`${R}defaultOn`)} checked={recording.defaultOn === true} onChange={(v) => put("defaultOn", v)} />
      </SettingRow>
      <SettingRow
        id="recording.includeInput"
        lockKeys={["recording.includeInput"]}
        description={
          <>
            {t("settings.recording.includeInputDescription")}
            {recording.includeInput === true && <span className="sp-warning" role="alert">{t("logs.logsModel.inputWarning")}</span>}
          </>
        }
      >
        <Switch label={t(`${R}includeInput`)} checked={recording.includeInput === true} onChange={(v) => put("includeInput", v)} />
      </SettingRow>
      <SettingRow
        id="recording.dir"
        lockKeys={["recording.dir"]}
        description={error ? <span className="sp-error" role="alert">{error}</span> : undefined}
        unlocked={<Button onClick={() => void open()}>{t(`${R}openFolder`)}</Button>}
      >
        <FolderControl
          path={dir}
          placeholder={t(`${R}dirPlaceholder`)}
          onChoose={() => void choose()}
          onDefault={() => put("dir", "")}
        />
      </SettingRow>
      <SettingRow id="recording.retentionDays" lockKeys={["recording.retentionDays"]} description={t(`${R}retentionDescription`)}>
        <NumberField label={t(`${R}retentionField`)} unit={t(`${R}daysUnit`)} min={0} value={days} onChange={(v) => put("retentionDays", v)} />
      </SettingRow>
    </SettingsSection>
  );
}
