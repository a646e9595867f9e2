import { useI18n } from "../i18n";
import { useFrameState } from "../frame/FrameContext";
import { actionHandler } from "../frame/registrations";
import { section, withMember } from "../settings/edit";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { Button, Switch } from "../settings/controls";

const G = "settings.panes.general.";

/** Switches of `ui`; each reads as on unless stored false, except the title bar, which is off unless true. */
const WINDOW_ROWS: readonly { id: string; key: string; labelKey: string; onUnlessFalse: boolean }[] = [
  { id: "general.titlebar", key: "customTitleBar", labelKey: "titlebar", onUnlessFalse: false },
  { id: "general.prodBanner", key: "showProdBanner", labelKey: "prodBanner", onUnlessFalse: true },
  { id: "general.confirmCloseConnected", key: "confirmCloseConnected", labelKey: "confirmCloseConnected", onUnlessFalse: true },
  { id: "general.confirmCloseBusy", key: "confirmCloseBusy", labelKey: "confirmCloseBusy", onUnlessFalse: true },
  { id: "general.closeCheckRemote", key: "closeCheckRemote", labelKey: "closeCheckRemote", onUnlessFalse: true },
  { id: "general.confirmCloseMany", key: "confirmCloseMany", labelKey: "confirmCloseMany", onUnlessFalse: true },
];

export function WindowSection() {
  const { t } = useI18n();
  const { values, update } = useSettings();
  const ui = section(values, "ui");
  // The window's frame is chosen when the window is made: a change shows from the next start.
  const titleBarTexts = { note: t(`${G}titlebarNote`), description: t(`${G}titlebarNextStart`) };
  return (
    <SettingsSection category="general" groupKey="settings.group.window" title={t(`${G}windowGroup`)}>
      {WINDOW_ROWS.map((r) => {
        const label = t(`${G}${r.labelKey}`);
        const on = r.onUnlessFalse ? ui[r.key] !== false : ui[r.key] === true;
        return (
          <SettingRow key={r.id} id={r.id} {...(r.id === "general.titlebar" ? titleBarTexts : {})}>
            <Switch label={label} checked={on} onChange={(v) => update((s) => withMember(s, "ui", r.key, v))} />
          </SettingRow>
        );
      })}
    </SettingsSection>
  );
}

export function AboutSection() {
  const { t } = useI18n();
  const { appInfo } = useFrameState();
  const name = typeof appInfo?.name === "string" && appInfo.name !== "" ? appInfo.name : "Varnhelm";
  const about = actionHandler("help.about");
  return (
    <SettingsSection category="general" groupKey="settings.group.about" title={t(`${G}aboutGroup`)}>
      <SettingRow id="general.about" labelParams={{ name }}>
        <Button disabled={!about} onClick={() => void about?.()}>{t(`${G}aboutButton`)}</Button>
      </SettingRow>
    </SettingsSection>
  );
}
