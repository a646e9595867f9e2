import { useEffect, useState } from "react";
import { LANGUAGES, useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { MIN_WINDOW, readZoom, ZOOM_LEVELS } from "../frame/zoom";
import { isObject, section, withMember, type Settings } from "../settings/edit";
import { SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { BUILTIN_THEMES, FORMER_IDS } from "../theme/builtin";
import { useToast } from "../ui/toast";
import { Button, Select, type Choice } from "../settings/controls";
import { readTextSize, TEXT_SIZES } from "./model";
import "./settingsPanes.css";

const A = "settings.panes.appearance.";
const UNDO_MS = 10_000;

export function LanguageSection() {
  const { t } = useI18n();
  const store = useFrameStore();
  const toast = useToast();
  const { values, update } = useSettings();
  const stored = section(values, "ui").language;
  const value = typeof stored === "string" ? stored : "ko";
  const choices: Choice[] = [
    { value: "system", label: t(`${A}followSystem`) },
    ...LANGUAGES.filter((l) => l.status !== "dev").map((l) => ({ value: l.code, label: l.name })),
  ];

  // The language is saved at once, on top of what the back end holds now, so
  // that the rest of the draft still waits for Save.
  const choose = async (language: string) => {
    update((s) => withMember(s, "ui", "language", language));
    const api = store.api;
    if (!api) return;
    try {
      const current = (await api.settings.load()) as Settings;
      if (section(current, "ui").language === language) return;
      store.acceptSettings(await api.settings.save(withMember(current, "ui", "language", language)));
    } catch (e) {
      toast.show({ tone: "error", text: t(`${A}languageSaveFailed`, { error: displayError(e) }) });
    }
  };

  return (
    <SettingsSection category="appearance" groupKey="settings.language.group" title={t(`${A}languageGroup`)}>
      <SettingRow id="appearance.language" lockKeys={["ui.language"]}>
        <Select label={t(`${A}languageLabel`)} value={value} choices={choices} onChange={(v) => void choose(v)} />
      </SettingRow>
    </SettingsSection>
  );
}

function themeChoices(userThemes: readonly unknown[]): Choice[] {
  const out: Choice[] = BUILTIN_THEMES.map((th) => ({ value: th.id, label: th.name }));
  for (const th of userThemes) {
    if (!isObject(th) || typeof th.id !== "string" || out.some((c) => c.value === th.id)) continue;
    out.push({ value: th.id, label: typeof th.name === "string" && th.name !== "" ? th.name : th.id });
  }
  return out;
}

export function ColorThemeSection() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { userThemes } = useFrameState();
  const { values, update } = useSettings();
  const [error, setError] = useState<string | null>(null);
  const choices = themeChoices(userThemes);
  const stored = typeof values.themeId === "string" ? values.themeId : "";
  // A former house id shows as the theme it stands for.
  const shown = choices.some((c) => c.value === stored) || !Object.hasOwn(FORMER_IDS, stored) ? stored : FORMER_IDS[stored]!;
  const openFolder = async () => {
    try {
      await store.api?.settings.openThemesFolder();
      setError(null);
    } catch (e) {
      setError(displayError(e));
    }
  };
  return (
    <SettingsSection category="appearance" groupKey="settings.group.colorTheme" title={t(`${A}themeGroup`)}>
      <SettingRow id="appearance.theme">
        <Select label={t(`${A}themeLabel`)} value={shown} choices={choices} onChange={(v) => update((s) => ({ ...s, themeId: v }))} />
      </SettingRow>
      <SettingRow id="appearance.themeEditor">
        <Button onClick={() => void store.openSingletonTab("theme")}>{t(`${A}themeEditorButton`)}</Button>
      </SettingRow>
      <SettingRow id="appearance.themeFolder" description={error ? <span className="sp-error" role="alert">{error}</span> : undefined}>
        <Button onClick={() => void openFolder()}>{t(`${A}themeFolderButton`)}</Button>
      </SettingRow>
    </SettingsSection>
  );
}

function useInnerSize(): { width: number; height: number } {
  const read = () => ({ width: window.innerWidth, height: window.innerHeight });
  const [size, setSize] = useState(read);
  useEffect(() => {
    const onResize = () => setSize(read());
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return size;
}

export function TextAndZoomSection() {
  const { t } = useI18n();
  const toast = useToast();
  const { values, update } = useSettings();
  const size = useInnerSize();
  const ui = section(values, "ui");
  const zoom = readZoom(ui.zoom);
  const textSize = readTextSize(ui.fontSize);
  const narrow = size.width < MIN_WINDOW.width || size.height < MIN_WINDOW.height;

  // A change shows at once; the message offers to put the previous draft value back.
  const change = (key: "zoom" | "fontSize", next: number, text: string) => {
    const previous = ui[key];
    update((s) => withMember(s, "ui", key, next));
    toast.show(
      { tone: "info", text, id: `settings-panes-${key}`, action: { label: t(`${A}undo`), run: () => update((s) => withMember(s, "ui", key, previous)) } },
      { duration: UNDO_MS },
    );
  };

  const zoomChoices: Choice[] = ZOOM_LEVELS.map((z) => ({ value: String(z), label: z === 100 ? t(`${A}zoomDefault`) : t(`${A}zoomLevel`, { zoom: z }) }));
  const sizeChoices: Choice[] = TEXT_SIZES.map((s) => ({ value: String(s.size), label: t(s.key, { size: s.size }) }));
  return (
    <SettingsSection category="appearance" groupKey="settings.group.scale" title={t(`${A}scaleGroup`)} description={t(`${A}scaleDescription`)}>
      <SettingRow
        id="appearance.zoom"
        badge={narrow && <span className="badge sp-warning">{t(`${A}narrowBadge`)}</span>}
        description={narrow ? t(`${A}narrowDescription`, { width: String(size.width), height: String(size.height) }) : undefined}
      >
        <Select label={t(`${A}zoomLabel`)} value={String(zoom)} choices={zoomChoices} onChange={(v) => change("zoom", Number(v), t(`${A}zoomChanged`, { zoom: Number(v) }))} />
      </SettingRow>
      <SettingRow id="appearance.fontSize">
        <Select label={t(`${A}textSizeLabel`)} value={String(textSize)} choices={sizeChoices} onChange={(v) => change("fontSize", Number(v), t(`${A}textSizeChanged`, { size: Number(v) }))} />
      </SettingRow>
    </SettingsSection>
  );
}

export function DensitySection() {
  const { t } = useI18n();
  const { values, update } = useSettings();
  const ui = section(values, "ui");
  const density = ui.density === "compact" || ui.density === "comfortable" ? ui.density : "normal";
  const style = ui.workspaceStyle === "card" ? "card" : "simple";
  const densityChoices: Choice[] = [
    { value: "compact", label: t(`${A}densityCompact`) },
    { value: "normal", label: t(`${A}densityNormal`) },
    { value: "comfortable", label: t(`${A}densityComfortable`) },
  ];
  const styleChoices: Choice[] = [
    { value: "simple", label: t(`${A}styleSimple`) },
    { value: "card", label: t(`${A}styleCard`) },
  ];
  return (
    <SettingsSection category="appearance" groupKey="settings.group.density" title={t(`${A}densityGroup`)}>
      <SettingRow id="appearance.density">
        <Select label={t(`${A}densityLabel`)} value={density} choices={densityChoices} onChange={(v) => update((s) => withMember(s, "ui", "density", v))} />
      </SettingRow>
      <SettingRow id="appearance.workspaceStyle">
        <Select label={t(`${A}styleLabel`)} value={style} choices={styleChoices} onChange={(v) => update((s) => withMember(s, "ui", "workspaceStyle", v))} />
      </SettingRow>
    </SettingsSection>
  );
}
