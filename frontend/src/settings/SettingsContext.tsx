import { createContext, useContext, type ComponentType, type ReactNode } from "react";
import { translate, translateIn, useI18n } from "../i18n";
import { INTERFACE_LANGUAGES } from "../commands/registry";
import { policyLockText, type PolicySnapshot, type Settings } from "./edit";
import { PLATFORM_NAMES, type Platform } from "./platform";
import { SETTING_ROWS, settingRow, type SettingsCategoryId } from "./settingsIndex";

export interface SettingsContextValue {
  /** The edit copy when there is one, the saved settings otherwise. */
  readonly values: Settings;
  /** Applies a change to the edit copy, making it from the saved settings first. */
  readonly update: (change: (settings: Settings) => Settings) => void;
  readonly policy: PolicySnapshot | null;
  /** The matching row ids while a search is active; null otherwise. */
  readonly matches: ReadonlySet<string> | null;
  readonly highlighted: string | null;
  readonly platform: Platform | undefined;
}

const SettingsContext = createContext<SettingsContextValue | null>(null);
export const SettingsContextProvider = SettingsContext.Provider;

/** The settings page's context for the sections of each area. */
export function useSettings(): SettingsContextValue {
  const value = useContext(SettingsContext);
  if (!value) throw new Error("useSettings must be used inside the settings page");
  return value;
}

export interface SettingRowProps {
  readonly id: string;
  /** Values of the label's parameters; the index's when absent. */
  readonly labelParams?: Readonly<Record<string, string | number>>;
  /** A mark shown after the label (not part of it, so not searched). */
  readonly badge?: ReactNode;
  readonly description?: ReactNode;
  /** Settings keys ("section.key") whose administrator lock locks this row. */
  readonly lockKeys?: readonly string[];
  /** A lock text given directly instead of the policy's. */
  readonly lockText?: string | null;
  /** The platforms on which the setting applies; the index's when absent. */
  readonly platforms?: readonly Platform[];
  readonly note?: string;
  /** Shown also while a search does not match it. */
  readonly alwaysVisible?: boolean;
  readonly children?: ReactNode;
  /** Controls beside the row's own that stay usable while the row is locked (they change no setting). */
  readonly unlocked?: ReactNode;
}

/**
 * One setting: its label, locks and platform badge around the area's
 * control. The label is always the index's, so what the row shows is what
 * the search finds.
 */
export function SettingRow(props: SettingRowProps) {
  const { t } = useI18n();
  const { policy, matches, highlighted, platform } = useSettings();
  const entry = settingRow(props.id);
  if (matches && !props.alwaysVisible && !matches.has(props.id)) return null;
  const lock = props.lockText !== undefined ? props.lockText : props.lockKeys ? policyLockText(policy, props.lockKeys) : null;
  const platforms = props.platforms ?? entry?.platforms;
  const foreign = platforms !== undefined && platform !== undefined && !platforms.includes(platform);
  const names = platforms?.map((p) => PLATFORM_NAMES[p]).join("·") ?? "";
  return (
    <div className={`setting-row${highlighted === props.id ? " setting-row-highlight" : ""}`} data-setting-row={props.id}>
      <div className="setting-label">
        <span>
          {entry ? t(entry.labelKey, props.labelParams ?? entry.labelParams) : props.id}
          {props.badge && <> {props.badge}</>}
        </span>
        {lock && <span className="badge badge-lock" data-tip={lock}>{t("common.settings.policyBadgeText")}</span>}
        {foreign && <span className="badge" data-tip={props.note ?? t("settings.platform.note", { names })}>{t("settings.platform.badge", { names })}</span>}
        {props.description && <small className="setting-description">{props.description}</small>}
        {foreign && <small className="setting-note">{props.note ?? t("settings.platform.note", { names })}</small>}
      </div>
      <fieldset className="setting-control" disabled={lock !== null || foreign}>
        {props.children}
      </fieldset>
      {props.unlocked}
    </div>
  );
}

/** Whether a section shows while a search is active. */
export function sectionVisible(category: SettingsCategoryId, groupKey: string, title: string, matches: ReadonlySet<string> | null): boolean {
  if (!matches) return true;
  const titles = new Set([title, ...INTERFACE_LANGUAGES.map((l) => translateIn(l, groupKey))]);
  const ofCategory = SETTING_ROWS.filter((r) => r.category === category);
  const inGroup = ofCategory.filter((r) => r.groupKey === groupKey || titles.has(translate(r.groupKey)));
  const rows = inGroup.length > 0 ? inGroup : ofCategory;
  return rows.some((r) => matches.has(r.id));
}

export interface SettingsSectionProps {
  readonly category: SettingsCategoryId;
  readonly groupKey: string;
  readonly title?: string;
  readonly description?: ReactNode;
  readonly children?: ReactNode;
}

/** A titled group of setting rows; hidden while a search finds none of its rows. */
export function SettingsSection({ category, groupKey, title, description, children }: SettingsSectionProps) {
  const { t } = useI18n();
  const { matches } = useSettings();
  const shown = title ?? t(groupKey);
  if (!sectionVisible(category, groupKey, shown, matches)) return null;
  return (
    <section className="settings-section">
      <h3>{shown}</h3>
      {description && <p className="settings-section-description">{description}</p>}
      {children}
    </section>
  );
}

/** The contents of one section, provided by the area whose settings it edits. */
export interface SettingsSectionRegistration {
  readonly category: SettingsCategoryId;
  readonly groupKey: string;
  readonly Component: ComponentType;
}

const sections = new Map<string, SettingsSectionRegistration>();
const sectionListeners = new Set<() => void>();
let sectionVersion = 0;
const keyOf = (category: string, groupKey: string) => `${category}\u0000${groupKey}`;

/** Registers the controls of one section of the settings page; the returned function removes them. */
export function registerSettingsSection(registration: SettingsSectionRegistration): () => void {
  const key = keyOf(registration.category, registration.groupKey);
  sections.set(key, registration);
  sectionVersion++;
  sectionListeners.forEach((l) => l());
  return () => {
    if (sections.get(key) !== registration) return;
    sections.delete(key);
    sectionVersion++;
    sectionListeners.forEach((l) => l());
  };
}

export function registeredSection(category: SettingsCategoryId, groupKey: string): SettingsSectionRegistration | undefined {
  return sections.get(keyOf(category, groupKey));
}

export function onSettingsSectionsChange(listener: () => void): () => void {
  sectionListeners.add(listener);
  return () => {
    sectionListeners.delete(listener);
  };
}

export const settingsSectionsVersion = () => sectionVersion;
