import { useMemo, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { fmtNumber } from "../format";
import { useFrameState } from "../frame/FrameContext";
import { policyLockText, section, withMember, type Settings } from "../settings/edit";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { settingRow } from "../settings/settingsIndex";
import { findTheme, mergeThemeList } from "../theme/runtime";
import { BUILTIN_THEMES } from "../theme/builtin";
import { NumberField, Segmented, Select, Switch, type Choice } from "../settings/controls";
import { TerminalFieldControl } from "./controls";
import {
  bytesToKb, cutUnits, familyFor, firstFont, kbToBytes, LINE_HEIGHT_OWN, metaDescriptionKey, middleClickOnValue,
  NEXT_CONNECT_KEYS, SCROLLBACK_WARN_LINES, terminalDefaults, WEIGHT_CHOICES, weightValue, type OverrideKey,
} from "./fields";
import { installedFonts } from "./fontDetect";
import { FixedShortcutsRow } from "../shortcutsSettings/FixedShortcuts";
import { Dropdown } from "../ui/Dropdown";
import "./terminalSettings.css";
import "../settings/controls.css";

const T = "settings.terminal.";
const C = "settings.terminalControls.";

/** The terminal section of the edit copy, with the defaults behind any key it lacks. */
function useTerminal() {
  const ctx = useSettings();
  const { t } = useI18n();
  const defaults = useMemo(() => terminalDefaults(ctx.platform), [ctx.platform]);
  const term = section(ctx.values, "terminal");
  const get = (key: string): unknown => (key in term ? term[key] : defaults[key]);
  return {
    ...ctx,
    get,
    str: (key: string) => String(get(key) ?? ""),
    num: (key: string) => {
      const v = get(key);
      return typeof v === "number" && Number.isFinite(v) ? v : Number(defaults[key] ?? 0);
    },
    /** Switches show on unless the value is false. */
    on: (key: string) => get(key) !== false,
    set: (key: string, value: unknown) => ctx.update((s: Settings) => withMember(s, "terminal", key, value)),
    labelOf: (id: string) => {
      const entry = settingRow(id);
      return entry ? t(entry.labelKey) : id;
    },
  };
}

type Terminal = ReturnType<typeof useTerminal>;

const choices = (pairs: readonly (readonly [string, string])[]): Choice[] => pairs.map(([value, labelKey]) => ({ value, labelKey }));

function NextConnect() {
  const { t } = useI18n();
  return <span className="badge ts-next">{t(`${C}nextConnect`)}</span>;
}

interface RowProps {
  readonly k: string;
  readonly description?: ReactNode;
  readonly lockKey?: string;
  readonly note?: string;
  readonly children: ReactNode;
}

/** A row whose id and lock key are terminal.KEY unless told otherwise. */
function Row({ k, description, lockKey, note, children }: RowProps) {
  const id = `terminal.${k}`;
  return (
    <SettingRow id={id} description={description} lockKeys={[lockKey ?? id]} note={note}>
      {children}
    </SettingRow>
  );
}

function SwitchRow({ term, k, disabled, lockKey }: { term: Terminal; k: string; disabled?: boolean; lockKey?: string }) {
  return (
    <Row k={k} lockKey={lockKey}>
      <Switch checked={term.on(k)} onChange={(v) => term.set(k, v)} label={term.labelOf(`terminal.${k}`)} disabled={disabled} />
    </Row>
  );
}

function SelectRow({ term, k, options }: { term: Terminal; k: string; options: readonly Choice[] }) {
  return (
    <Row k={k}>
      <Select value={term.str(k)} choices={options} onChange={(v) => term.set(k, v)} label={term.labelOf(`terminal.${k}`)} />
    </Row>
  );
}

/** A shared control, with the next-connection badge for the keys it applies to and the metadata description. */
function SharedRow({ term, k, description, badge = true }: { term: Terminal; k: OverrideKey; description?: ReactNode; badge?: boolean }) {
  const { t } = useI18n();
  return (
    <Row k={k} description={description ?? t(metaDescriptionKey(k))}>
      <span className="ts-with-badge">
        <TerminalFieldControl fieldKey={k} value={term.get(k)} onChange={(v) => term.set(k, v)} label={term.labelOf(`terminal.${k}`)} />
        {badge && NEXT_CONNECT_KEYS.has(k) && <NextConnect />}
      </span>
    </Row>
  );
}

function FontFamilyRow() {
  const { t } = useI18n();
  const { values, update } = useSettings();
  const fonts = installedFonts();
  const family = typeof values.fontFamily === "string" ? values.fontFamily : "";
  const current = firstFont(family);
  const known = fonts.includes(current);
  const setFamily = (text: string) => update((s) => ({ ...s, fontFamily: text }));
  const label = t(`${T}fontFamilyLabel`);
  return (
    <SettingRow id="terminal.fontFamily">
      <div className="ts-font">
        <Dropdown className="sc-select" aria-label={label} value={known ? current : ""} onChange={(next) => next !== "" && setFamily(familyFor(next))}
          options={[
            ...(known ? [] : [{ value: "", label: current !== "" ? t("settings.font.customCurrent", { name: current }) : t("settings.font.customOption") }]),
            ...fonts.map((f) => ({ value: f, label: f })),
          ]} />
        <div className="ts-font-preview" style={{ fontFamily: family || undefined }}>
          {t(`${T}fontPreview`)}
        </div>
        <details className="ts-font-advanced">
          <summary>{t("settings.font.listLabel")}</summary>
          <input type="text" className="ts-mono" aria-label={t("settings.font.listLabel")} value={family} onChange={(e) => setFamily(e.target.value)} />
          <small className="setting-description">{t("settings.font.listHint")}</small>
        </details>
      </div>
    </SettingRow>
  );
}

function FontSizeRow({ term }: { term: Terminal }) {
  const { t } = useI18n();
  const { userThemes } = useFrameState();
  const list = useMemo(() => mergeThemeList(userThemes), [userThemes]);
  const theme = findTheme(list, typeof term.values.themeId === "string" ? term.values.themeId : null) ?? BUILTIN_THEMES[0];
  const themeSize = theme.font?.terminalSize;
  // A policy pins the terminal section's own size, which the terminal uses over the top-level one.
  const pinned = policyLockText(term.policy, ["terminal.fontSize"]) !== null && typeof term.get("fontSize") === "number";
  const size = pinned ? term.num("fontSize") : typeof term.values.fontSize === "number" ? term.values.fontSize : 14;
  const description = (
    <>
      {t(`${T}fontSizeDescription`)}
      {themeSize !== undefined && term.get("useThemeFont") !== false && <> {t("common.terminalFont.themeNotice", { size: themeSize })}</>}
    </>
  );
  return (
    <SettingRow id="terminal.fontSize" description={description} lockKeys={["terminal.fontSize"]}>
      <NumberField value={size} min={8} max={32} unit="pt" label={term.labelOf("terminal.fontSize")} onChange={(v) => term.update((s) => ({ ...s, fontSize: v }))} />
    </SettingRow>
  );
}

function LineHeightRow({ term }: { term: Terminal }) {
  const { t } = useI18n();
  const value = term.get("lineHeight");
  const useTheme = value === null || value === undefined;
  return (
    <Row k="lineHeight">
      <span className="ts-inline">
        <label className="ts-inline">
          <Switch checked={useTheme} onChange={(on) => term.set("lineHeight", on ? null : LINE_HEIGHT_OWN)} label={t(`${T}lineHeightUseTheme`)} />
          {t(`${T}lineHeightUseTheme`)}
        </label>
        <NumberField
          value={typeof value === "number" ? value : LINE_HEIGHT_OWN}
          min={1}
          max={2}
          step={0.05}
          label={term.labelOf("terminal.lineHeight")}
          disabled={useTheme}
          onChange={(v) => term.set("lineHeight", v)}
        />
      </span>
    </Row>
  );
}

function NumberRow({ term, k, min, max, step, unit, disabled }: { term: Terminal; k: string; min: number; max: number; step?: number; unit?: string; disabled?: boolean }) {
  return (
    <Row k={k}>
      <NumberField value={term.num(k)} min={min} max={max} step={step} unit={unit} label={term.labelOf(`terminal.${k}`)} disabled={disabled} onChange={(v) => term.set(k, v)} />
    </Row>
  );
}

const WEIGHTS: Choice[] = WEIGHT_CHOICES.map((w) =>
  w === "normal" ? { value: w, labelKey: `${T}weightNormal` } : w === "bold" ? { value: w, labelKey: `${T}weightBold` } : { value: w, label: w },
);

function WeightRow({ term, k }: { term: Terminal; k: string }) {
  return (
    <Row k={k}>
      <Select value={String(term.get(k))} choices={WEIGHTS} onChange={(v) => term.set(k, weightValue(v))} label={term.labelOf(`terminal.${k}`)} />
    </Row>
  );
}

export function FontAndCursorSection() {
  const { t } = useI18n();
  const term = useTerminal();
  return (
    <SettingsSection category="terminal" groupKey="settings.group.fontAndCursor" description={t(`${T}fontAndCursorDescription`)}>
      <FontFamilyRow />
      <FontSizeRow term={term} />
      <SwitchRow term={term} k="useThemeFont" />
      <WeightRow term={term} k="fontWeight" />
      <WeightRow term={term} k="fontWeightBold" />
      <NumberRow term={term} k="letterSpacing" min={-5} max={10} step={0.5} unit="px" />
      <LineHeightRow term={term} />
      <Row k="cursorStyle">
        <Segmented
          value={term.str("cursorStyle")}
          choices={choices([["block", `${T}cursorBlock`], ["underline", `${T}cursorUnderline`], ["bar", `${T}cursorBar`]])}
          onChange={(v) => term.set("cursorStyle", v)}
          label={term.labelOf("terminal.cursorStyle")}
        />
      </Row>
      <SwitchRow term={term} k="cursorBlink" />
      <SelectRow
        term={term}
        k="cursorInactiveStyle"
        options={choices([
          ["outline", `${T}cursorOutline`], ["block", `${T}cursorBlock`], ["bar", `${T}cursorBar`],
          ["underline", `${T}cursorUnderline`], ["none", `${T}cursorHidden`],
        ])}
      />
    </SettingsSection>
  );
}

export function DisplaySection() {
  const { t } = useI18n();
  const term = useTerminal();
  return (
    <SettingsSection category="terminal" groupKey="settings.group.display" description={t(`${T}displayDescription`)}>
      <SwitchRow term={term} k="themed256" />
      <SwitchRow term={term} k="unicode11" />
      <SelectRow term={term} k="renderer" options={[{ value: "auto", labelKey: `${T}rendererAuto` }, { value: "dom", label: "DOM" }]} />
      <NumberRow term={term} k="minimumContrastRatio" min={1} max={21} step={0.5} />
      <SwitchRow term={term} k="drawBoldBright" />
    </SettingsSection>
  );
}

export function ScrollSection() {
  const { t } = useI18n();
  const term = useTerminal();
  const lines = term.num("scrollback");
  const description =
    lines > SCROLLBACK_WARN_LINES
      ? t(`${T}scrollbackWarn`, { lines: fmtNumber(SCROLLBACK_WARN_LINES) })
      : t(`${T}scrollbackDescription`);
  return (
    <SettingsSection category="terminal" groupKey="settings.group.scroll">
      <SharedRow term={term} k="scrollback" description={<span className={lines > SCROLLBACK_WARN_LINES ? "ts-warn" : undefined}>{description}</span>} />
      <SwitchRow term={term} k="scrollOnInput" />
      <NumberRow term={term} k="wheelSensitivity" min={0.1} max={10} step={0.1} />
      <SelectRow
        term={term}
        k="fastScrollModifier"
        options={[{ value: "alt", label: "Alt" }, { value: "ctrl", label: "Ctrl" }, { value: "shift", label: "Shift" }, { value: "none", labelKey: `${T}fastScrollNone` }]}
      />
    </SettingsSection>
  );
}

export function CopyPasteSection() {
  const { t } = useI18n();
  const term = useTerminal();
  return (
    <SettingsSection category="terminal" groupKey="settings.group.copyPaste" description={t(`${T}copyPasteDescription`)}>
      <SwitchRow term={term} k="copyOnSelect" />
      <SelectRow
        term={term}
        k="rightClick"
        options={choices([["menu", `${T}rightClickMenu`], ["paste", "common.action.paste"], ["copyOrPaste", `${T}rightClickSmart`]])}
      />
      <SharedRow term={term} k="pasteConfirm" />
      <Row k="pasteLargeBytes">
        <NumberField
          value={bytesToKb(term.get("pasteLargeBytes"))}
          min={0}
          max={10240}
          unit="KB"
          label={term.labelOf("terminal.pasteLargeBytes")}
          onChange={(kb) => term.set("pasteLargeBytes", kbToBytes(kb))}
        />
      </Row>
      <SwitchRow term={term} k="pasteNormalizeNewlines" />
      <SwitchRow term={term} k="pasteTrim" />
    </SettingsSection>
  );
}

export function LinksSection() {
  const term = useTerminal();
  return (
    <SettingsSection category="terminal" groupKey="settings.group.links">
      <SelectRow term={term} k="links" options={choices([["ctrlClick", `${T}linksCtrlClick`], ["click", `${T}linksClick`], ["off", `${T}linksOff`]])} />
    </SettingsSection>
  );
}

export function MouseSection() {
  const { t } = useI18n();
  const term = useTerminal();
  const middle = term.str("middleClickPaste");
  const middleOn = middle !== "off";
  return (
    <SettingsSection category="terminal" groupKey="settings.group.mouse">
      <Row k="middleClickPaste">
        <Switch
          checked={middleOn}
          onChange={(on) => term.set("middleClickPaste", on ? middleClickOnValue(term.platform) : "off")}
          label={term.labelOf("terminal.middleClickPaste")}
        />
      </Row>
      <Row k="middleClickSource" lockKey="terminal.middleClickPaste" note={t(`${T}primaryPlatformNote`)}>
        <Select
          value={middleOn ? middle : middleClickOnValue(term.platform)}
          choices={choices([["clipboard", `${T}middleClickClipboard`], ["primary", `${T}middleClickPrimary`]])}
          onChange={(v) => term.set("middleClickPaste", v)}
          label={term.labelOf("terminal.middleClickSource")}
          disabled={!middleOn}
        />
      </Row>
      <Row k="wordSeparators">
        <input
          type="text"
          className="ts-mono"
          aria-label={term.labelOf("terminal.wordSeparators")}
          value={term.str("wordSeparators")}
          onChange={(e) => term.set("wordSeparators", cutUnits(e.target.value, 64))}
        />
      </Row>
      <SwitchRow term={term} k="altClick" />
    </SettingsSection>
  );
}

export function Osc52Section() {
  const { t } = useI18n();
  const term = useTerminal();
  return (
    <SettingsSection category="terminal" groupKey="settings.group.osc52" description={t(`${T}osc52GroupDescription`)}>
      <SelectRow term={term} k="osc52" options={choices([["off", `${T}osc52Off`], ["ask", `${T}osc52Ask`], ["allow", `${T}osc52Allow`]])} />
    </SettingsSection>
  );
}

export function KeyboardSection() {
  const { t } = useI18n();
  const term = useTerminal();
  return (
    <SettingsSection category="terminal" groupKey="settings.group.keyboard">
      <SharedRow term={term} k="backspaceKey" />
      <SharedRow term={term} k="deleteKey" />
      <Row k="altIsMeta" note={t(`${T}altMetaPlatformNote`)}>
        <Switch checked={term.on("altIsMeta")} onChange={(v) => term.set("altIsMeta", v)} label={term.labelOf("terminal.altIsMeta")} />
      </Row>
    </SettingsSection>
  );
}

export function NotificationsSection() {
  const { t } = useI18n();
  const term = useTerminal();
  const notify = term.on("notify");
  const os = term.on("notifyOs");
  return (
    <SettingsSection category="terminal" groupKey="common.toast.regionLabel">
      <SharedRow term={term} k="bell" />
      <SwitchRow term={term} k="notify" />
      <SwitchRow term={term} k="bellNotify" disabled={!notify} />
      <SwitchRow term={term} k="notifyOs" disabled={!notify} />
      <SwitchRow term={term} k="notifyShowText" disabled={!(notify && os)} />
      <NumberRow term={term} k="notifyLongSec" min={0} max={3600} unit={t(`${T}notifyLongUnit`)} disabled={!notify} />
    </SettingsSection>
  );
}

export function TabsSection() {
  const { t } = useI18n();
  const term = useTerminal();
  const mode = term.get("duplicateMode") === "shared" ? "shared" : "new";
  return (
    <SettingsSection category="terminal" groupKey="settings.group.tabs">
      <Row k="duplicateMode" description={t(mode === "shared" ? `${T}duplicateModeSameDescription` : `${T}duplicateModeNewDescription`)}>
        <Segmented
          value={mode}
          choices={choices([["new", `${T}duplicateModeNew`], ["shared", `${T}duplicateModeSame`]])}
          onChange={(v) => term.set("duplicateMode", v)}
          label={term.labelOf("terminal.duplicateMode")}
        />
      </Row>
      <SwitchRow term={term} k="duplicateKeepsCwd" />
    </SettingsSection>
  );
}

export function SplashSection() {
  const { t } = useI18n();
  const term = useTerminal();
  return (
    <SettingsSection category="terminal" groupKey="settings.group.splash" description={t(`${T}splashGroupDescription`)}>
      {(["splash", "splashLogo", "splashOs", "splashHostKey", "splashRecording", "splashProbe"] as const).map((k) => (
        <SharedRow key={k} term={term} k={k} />
      ))}
    </SettingsSection>
  );
}

export function ConnectionSection() {
  const { t } = useI18n();
  const term = useTerminal();
  return (
    <SettingsSection category="terminal" groupKey="settings.group.connection" description={t(`${T}connectionNote`)}>
      {(["termType", "encoding", "keepaliveSec", "keepaliveCountMax", "connectTimeoutSec"] as const).map((k) => (
        <SharedRow key={k} term={term} k={k} />
      ))}
      <SharedRow term={term} k="autoReconnectSec" badge={false} />
      <SharedRow term={term} k="autoReconnectMax" badge={false} />
      <SwitchRow term={term} k="showDisconnectHint" />
    </SettingsSection>
  );
}

export function TextLogSection() {
  const { t } = useI18n();
  const term = useTerminal();
  return (
    <SettingsSection category="terminal" groupKey="settings.group.textLog" description={t(`${T}textLogGroupDescription`)}>
      <SharedRow term={term} k="textLog" />
      <Row k="textLogDir" lockKey="terminal.textLog">
        <input
          type="text"
          className="ts-mono ts-path"
          aria-label={term.labelOf("terminal.textLogDir")}
          placeholder={t(`${T}textLogDirDefault`)}
          value={term.str("textLogDir")}
          onChange={(e) => term.set("textLogDir", e.target.value)}
        />
      </Row>
      <Row k="textLogPattern" lockKey="terminal.textLog">
        <input
          type="text"
          className="ts-mono"
          aria-label={term.labelOf("terminal.textLogPattern")}
          value={term.str("textLogPattern")}
          onChange={(e) => term.set("textLogPattern", cutUnits(e.target.value, 200))}
        />
      </Row>
      <SwitchRow term={term} k="textLogTimestamps" lockKey="terminal.textLog" />
    </SettingsSection>
  );
}

/** The terminal's own keys, edited in the Shortcuts category. */
export function TerminalKeysSection() {
  const { t } = useI18n();
  const term = useTerminal();
  const copyKeys = term.get("copyKeys") === "shift" ? "shift" : "smart";
  const S = "settings.shortcuts.";
  return (
    <SettingsSection category="shortcuts" groupKey="settings.group.terminalKeys">
      <Row k="copyKeys" description={t(copyKeys === "shift" ? `${S}copyKeysShell` : `${S}copyKeysSmart`)}>
        <Segmented
          value={copyKeys}
          choices={[{ value: "smart", label: "Ctrl+C / Ctrl+V" }, { value: "shift", label: "Ctrl+Shift+C / Ctrl+Shift+V" }]}
          onChange={(v) => term.set("copyKeys", v)}
          label={term.labelOf("terminal.copyKeys")}
        />
      </Row>
      <Row k="ctrlW">
        <Segmented
          value={term.get("ctrlW") === "closeTab" ? "closeTab" : "shell"}
          choices={choices([["shell", `${S}ctrlWShellWord`], ["closeTab", `${S}ctrlWCloseTab`]])}
          onChange={(v) => term.set("ctrlW", v)}
          label={term.labelOf("terminal.ctrlW")}
        />
      </Row>
      <Row k="disconnectKeys">
        <Segmented
          value={term.on("disconnectKeys") ? "on" : "off"}
          choices={choices([["on", `${S}disconnectKeysOn`], ["off", `${S}disconnectKeysOff`]])}
          onChange={(v) => term.set("disconnectKeys", v === "on")}
          label={term.labelOf("terminal.disconnectKeys")}
        />
      </Row>
      <FixedShortcutsRow />
    </SettingsSection>
  );
}

/** The sections of the terminal category by their group keys. */
export const TERMINAL_SECTIONS = [
  ["settings.group.fontAndCursor", FontAndCursorSection],
  ["settings.group.display", DisplaySection],
  ["settings.group.scroll", ScrollSection],
  ["settings.group.copyPaste", CopyPasteSection],
  ["settings.group.tabs", TabsSection],
  ["settings.group.links", LinksSection],
  ["settings.group.mouse", MouseSection],
  ["settings.group.osc52", Osc52Section],
  ["settings.group.keyboard", KeyboardSection],
  ["common.toast.regionLabel", NotificationsSection],
  ["settings.group.connection", ConnectionSection],
  ["settings.group.textLog", TextLogSection],
  ["settings.group.splash", SplashSection],
] as const;
