import { actionHandler } from "../frame/registrations";
import { useI18n } from "../i18n";
import { Select, Switch } from "../settings/controls";
import { isObject, section, withMember, type Settings } from "../settings/edit";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { effectiveIdleMinutes, idleCap, idleChoices } from "./model";

/** A copy of the document with `patch` merged into "vault" "autoLock". */
export function withAutoLock(settings: Settings, patch: Readonly<Record<string, unknown>>): Settings {
  const vault = section(settings, "vault");
  const autoLock = isObject(vault.autoLock) ? vault.autoLock : {};
  return withMember(settings, "vault", "autoLock", { ...autoLock, ...patch });
}

/** The vault rows of the security settings: the vault itself, idle lock, screen and minimise lock, recovery reminder. */
export function VaultSettingsSection() {
  const { t } = useI18n();
  const { values, update, policy } = useSettings();
  const vault = section(values, "vault");
  const autoLock = isObject(vault.autoLock) ? vault.autoLock : {};
  const cap = idleCap(policy);
  const minutes = effectiveIdleMinutes(autoLock.idleMinutes, cap);
  const choices = idleChoices(cap);
  const setAutoLock = (patch: Readonly<Record<string, unknown>>) => update((s) => withAutoLock(s, patch));
  const idleLabel = t("settings.vault.autoLockIdleLabel");
  const openVault = actionHandler("tools.vault");
  return (
    <SettingsSection category="security" groupKey="settings.group.vault">
      <SettingRow id="security.vault">
        <button type="button" disabled={!openVault} onClick={() => void openVault?.()}>{t("settings.vault.openVault")}</button>
      </SettingRow>
      <SettingRow
        id="vault.autoLock.idle"
        description={cap > 0 ? t("settings.vault.autoLockCapped", { cap }) : t("settings.vault.autoLockIdleDescription")}
      >
        <Select
          label={idleLabel}
          value={String(minutes)}
          choices={(choices.includes(minutes) ? choices : [...choices, minutes]).map((m) => ({
            value: String(m),
            label: m === 0 ? t("settings.vault.idleOff") : t("settings.vault.minutes", { minutes: m }),
          }))}
          onChange={(value) =>
            update((s) => {
              const next = withAutoLock(s, { idleMinutes: Number(value) });
              return withMember(next, "vault", "offerSave", section(s, "vault").offerSave ?? true);
            })}
        />
      </SettingRow>
      <SettingRow
        id="vault.autoLock.osLock"
        description={t("settings.vault.autoLockOsLockDescription")}
        platforms={["linux", "win32"]}
        note={t("settings.vault.autoLockOsLockMac")}
      >
        <Switch label={t("settings.vault.autoLockOsLockLabel")} checked={autoLock.onOsLock !== false} onChange={(on) => setAutoLock({ onOsLock: on })} />
      </SettingRow>
      <SettingRow id="vault.autoLock.minimize" description={t("settings.vault.autoLockMinimizeDescription")}>
        <Switch label={t("settings.vault.autoLockMinimizeLabel")} checked={autoLock.onMinimize === true} onChange={(on) => setAutoLock({ onMinimize: on })} />
      </SettingRow>
      <SettingRow id="vault.recoveryNotice">
        <Switch
          label={t("settings.vault.recoveryNoticeLabel")}
          checked={vault.recoveryNoticeDismissed !== true}
          onChange={(on) => update((s) => withMember(s, "vault", "recoveryNoticeDismissed", !on))}
        />
      </SettingRow>
    </SettingsSection>
  );
}
