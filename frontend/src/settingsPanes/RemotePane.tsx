import { useI18n } from "../i18n";
import { section, type Settings } from "../settings/edit";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { Select, Switch } from "../settings/controls";
import { externalViewerValues, policyArea, remoteRestrictions } from "./model";
import "./settingsPanes.css";

const R = "settings.panes.remote.";

const PASSWORD_CHOICES = [
  { value: "auto", labelKey: `${R}passwordAuto` },
  { value: "viewer", labelKey: `${R}passwordViewer` },
] as const;

export function ExternalViewerSection() {
  const { t } = useI18n();
  const { values, update, policy } = useSettings();
  const shown = externalViewerValues(values);
  const put = (key: string, value: unknown) => update((s: Settings) => ({ ...s, remote: { ...section(s, "remote"), [key]: value } }));
  // Forbidden viewers make the three rows moot; otherwise each row follows its own lock.
  const blocked = policyArea(policy, "remoteDesktop").externalViewer === false ? t("remote.external.policyBlocked") : undefined;
  return (
    <SettingsSection category="remote" groupKey="settings.group.externalViewer">
      <SettingRow id="remote.externalPassword" lockKeys={["remote.externalPassword"]} lockText={blocked} description={t(`${R}passwordDescription`)}>
        <Select label={t("settings.remote.externalPasswordLabel")} value={shown.externalPassword} choices={PASSWORD_CHOICES} onChange={(v) => put("externalPassword", v)} />
      </SettingRow>
      <SettingRow id="remote.mstscAutoPassword" lockKeys={["remote.mstscAutoPassword"]} lockText={blocked}>
        <Switch label={t("settings.remote.mstscAutoPasswordLabel")} checked={shown.mstscAutoPassword} onChange={(v) => put("mstscAutoPassword", v)} />
      </SettingRow>
      <SettingRow id="remote.externalTunnel" lockKeys={["remote.externalTunnel"]} lockText={blocked} description={t(`${R}tunnelDescription`)}>
        <Switch label={t("settings.remote.externalTunnelLabel")} checked={shown.externalTunnel} onChange={(v) => put("externalTunnel", v)} />
      </SettingRow>
    </SettingsSection>
  );
}

export function RemotePolicySection() {
  const { t } = useI18n();
  const { policy } = useSettings();
  const restrictions = remoteRestrictions(policy);
  const description = restrictions.length > 0 ? restrictions.map((key) => t(key)).join(" ") : t("remote.settings.policyNone");
  return (
    <SettingsSection category="remote" groupKey="common.settings.policyBadgeText">
      <SettingRow id="remote.policy" description={description}>
        {restrictions.length > 0
          ? <span className="badge sp-badge-warning">{t("remote.settings.policyLimitCount", { count: restrictions.length })}</span>
          : <span className="badge">{t("remote.settings.policyBadgeNone")}</span>}
      </SettingRow>
    </SettingsSection>
  );
}
