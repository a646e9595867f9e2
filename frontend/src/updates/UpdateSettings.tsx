import { useEffect, useState } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { NumberField, Select, Switch } from "../settings/controls";
import { policyLockText, section, withMember } from "../settings/edit";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { readStatus } from "./model";
import { UpdatePanel } from "./UpdatePanel";

const CHANNELS = ["stable", "beta", "preview"] as const;
const CHANNEL_KEYS = {
  stable: "settings.updates.channelStable",
  beta: "settings.updates.channelBeta",
  preview: "settings.updates.channelPreview",
} as const;

/** The front end's defaults of a missing "updates" section. */
export function updateValues(updates: Readonly<Record<string, unknown>>) {
  const hours = updates.checkIntervalHours;
  return {
    enabled: updates.enabled === true,
    channel: typeof updates.channel === "string" ? updates.channel : "stable",
    checkIntervalHours: typeof hours === "number" && Number.isInteger(hours) && hours >= 1 && hours <= 168 ? hours : 24,
    autoDownload: updates.autoDownload === true,
  };
}

/** The "Updates" group: automatic checks, channel, interval and automatic download. */
export function UpdateSettingsSection() {
  const { t } = useI18n();
  const { api } = useFrameStore();
  const ctx = useSettings();
  const v = updateValues(section(ctx.values, "updates"));
  const set = (key: string, value: unknown) => ctx.update((s) => withMember(s, "updates", key, value));
  const [openedWith] = useState(v.channel);
  const [previewFlag, setPreviewFlag] = useState(false);
  useEffect(() => {
    let live = true;
    api?.updates.status().then((s) => live && setPreviewFlag(readStatus(s).previewChannel), () => undefined);
    return () => {
      live = false;
    };
  }, [api]);
  const showPreview = previewFlag || openedWith === "preview" || v.channel === "preview";
  const choices = CHANNELS.filter((c) => c !== "preview" || showPreview).map((c) => ({ value: c, labelKey: CHANNEL_KEYS[c] }));
  const off = !v.enabled;
  const locked = (key: string) => policyLockText(ctx.policy, [key]) !== null;
  return (
    <SettingsSection category="updates" groupKey="settings.group.updates" description={t("settings.updates.groupDescription")}>
      <SettingRow id="updates.enabled" lockKeys={["updates.enabled"]} description={t("settings.updates.enabledDescription")}>
        <Switch checked={v.enabled} label={t("settings.updates.enabledLabel")} onChange={(on) => set("enabled", on)} />
      </SettingRow>
      <SettingRow id="updates.channel" lockKeys={["updates.channel"]}>
        <Select label={t("settings.updates.channelLabel")} value={v.channel} choices={choices}
          disabled={off || locked("updates.channel")} onChange={(c) => set("channel", c)} />
      </SettingRow>
      <SettingRow id="updates.interval" lockKeys={["updates.checkIntervalHours"]}>
        <NumberField value={v.checkIntervalHours} min={1} max={168} whole spinButtons label={t("settings.updates.intervalFieldLabel")}
          unit={t("settings.updates.intervalUnit")} disabled={off || locked("updates.checkIntervalHours")}
          onChange={(n) => set("checkIntervalHours", n)} />
      </SettingRow>
      <SettingRow id="updates.autoDownload" lockKeys={["updates.autoDownload"]} description={t("settings.updates.autoDownloadDescription")}>
        <Switch checked={v.autoDownload} label={t("settings.updates.autoDownloadLabel")} disabled={off || locked("updates.autoDownload")}
          onChange={(on) => set("autoDownload", on)} />
      </SettingRow>
    </SettingsSection>
  );
}

/** The "Check now" group: the update panel. */
export function CheckNowSection() {
  const { api } = useFrameStore();
  return (
    <SettingsSection category="updates" groupKey="settings.group.checkNow">
      <SettingRow id="updates.status" alwaysVisible>
        {api && <UpdatePanel api={api} inSettings />}
      </SettingRow>
    </SettingsSection>
  );
}
