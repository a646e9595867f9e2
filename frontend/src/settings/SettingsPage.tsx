import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { PolicyBanner } from "../policy/PolicyBanner";
import { Dialog } from "../ui/Dialog";
import { behindModal } from "../ui/modalScope";
import { Icon, type IconName } from "../ui/Icon";
import { useToast } from "../ui/toast";
import { cleanForSave, settingsDirty, settingsProblem, withWindowValues, type Settings } from "./edit";
import {
  onSettingsSectionsChange, registeredSection, SettingsContextProvider, settingsSectionsVersion, type SettingsContextValue,
} from "./SettingsContext";
import { CATEGORIES, categoryLabel, matchCounts, searchSettings, sectionsOf, type SettingsCategoryId } from "./settingsIndex";

const HIGHLIGHT_MS = 2600;

/** The drawn icon of each category's named one. */
const CATEGORY_ICONS: Readonly<Record<SettingsCategoryId, IconName>> = {
  general: "sliders", appearance: "palette", terminal: "terminal", shortcuts: "keyboard", security: "shield", extpm: "plug",
  remote: "monitor", logging: "scroll", recording: "history", transfer: "arrows", ai: "sparkles", backup: "save", updates: "download",
};
const SCROLL_DELAY_MS = 30;

/** The settings page of the window: categories, search, the areas' sections and the save bar. */
export function SettingsPage() {
  const { t } = useI18n();
  const store = useFrameStore();
  const toast = useToast();
  const { settings, policy, info, settingsPage } = useFrameState();
  useSyncExternalStore(onSettingsSectionsChange, settingsSectionsVersion);
  const [edit, setEdit] = useState<Settings | null>(null);
  const [category, setCategory] = useState<SettingsCategoryId>("general");
  const [query, setQuery] = useState("");
  const [highlighted, setHighlighted] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  // Closing asked for while a save is under way: it closes once the save went through.
  const closeWhenSaved = useRef(false);
  // Another view asked the page to close (to be seen): told whether it closed or the user kept editing.
  const leaving = useRef<((closed: boolean) => void) | null>(null);
  const leaveDone = (closed: boolean) => {
    leaving.current?.(closed);
    leaving.current = null;
  };
  const content = useRef<HTMLDivElement>(null);
  const mac = info.platform === "darwin";

  const saved = settings ?? {};
  const dirty = settingsDirty(saved, edit);
  const problem = edit ? settingsProblem(edit, mac) : null;
  const searching = query.trim() !== "";
  const matches = useMemo(() => (searching ? searchSettings(query) : null), [searching, query]);
  const counts = useMemo(() => (matches ? matchCounts(matches) : null), [matches]);

  // The window previews the look of the edit copy while the page is open.
  useEffect(() => store.setSettingsDraft(edit), [store, edit]);
  useEffect(() => () => store.setSettingsDraft(null), [store]);

  // Opening at a target: its category, no search, the row highlighted and scrolled to.
  const target = settingsPage?.target;
  const seq = settingsPage?.seq;
  useEffect(() => {
    if (!target) return;
    setCategory(target.category);
    setQuery("");
    if (!target.row) return;
    const row = target.row;
    setHighlighted(row);
    const scroll = setTimeout(() => {
      const el = [...(content.current?.querySelectorAll<HTMLElement>("[data-setting-row]") ?? [])].find((e) => e.dataset.settingRow === row);
      el?.scrollIntoView?.({ block: "center" });
    }, SCROLL_DELAY_MS);
    const end = setTimeout(() => setHighlighted((h) => (h === row ? null : h)), HIGHLIGHT_MS);
    return () => {
      clearTimeout(scroll);
      clearTimeout(end);
    };
  }, [seq, target]);

  const save = async (): Promise<boolean> => {
    if (!edit || saving || !store.api) return false;
    if (problem) return false;
    setSaving(true);
    try {
      const current = store.getState().settings;
      const stored = await store.api.settings.save(withWindowValues(cleanForSave(edit), current, store.pendingUi()));
      store.acceptSettings(stored);
      setEdit(null);
      setError(null);
      toast.show({ tone: "success", text: t("settings.page.saved") });
      if (closeWhenSaved.current) store.closeSettings();
      return true;
    } catch (e) {
      setError(displayError(e));
      leaveDone(false);
      return false;
    } finally {
      closeWhenSaved.current = false;
      setSaving(false);
    }
  };

  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // Not for a dialog opened over the page (About, say).
      if (behindModal(content.current)) return;
      if ((event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && event.key.toLowerCase() === "s") {
        event.preventDefault();
        void saveRef.current();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const close = () => {
    if (saving) closeWhenSaved.current = true;
    else if (dirty) setAsking(true);
    else {
      setEdit(null);
      store.closeSettings();
    }
  };
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    const leave = () => new Promise<boolean>((resolve) => {
      leaveDone(false);
      leaving.current = resolve;
      closeRef.current();
    });
    store.settingsLeave = leave;
    return () => {
      if (store.settingsLeave === leave) store.settingsLeave = null;
      leaveDone(true);
    };
  }, [store]);
  useEffect(() => {
    if (!settingsPage) leaveDone(true);
  }, [settingsPage]);

  const context: SettingsContextValue = {
    values: edit ?? saved,
    update: (change) => setEdit((current) => change(current ?? structuredClone(saved))),
    policy,
    matches,
    highlighted,
    platform: info.platform,
  };

  const shownCategories = searching ? CATEGORIES.filter((c) => (counts?.[c.id] ?? 0) > 0).map((c) => c.id) : [category];
  const choose = (id: SettingsCategoryId) => {
    setCategory(id);
    setQuery("");
    content.current?.scrollTo?.({ top: 0 });
  };

  return (
    <Dialog title={t("settings.dialog.title")} onClose={close} size="large" sizeKey="settingsDialog" minSize={{ w: 720, h: 480 }} className="settings-dialog">
      <SettingsContextProvider value={context}>
        <div className="settings-layout">
          <nav className="settings-categories" aria-label={t("settings.dialog.title")}>
            <input
              type="search"
              className="settings-search"
              placeholder={t("settings.page.searchPlaceholder")}
              aria-label={t("settings.page.searchPlaceholder")}
              value={query}
              {...(query !== "" ? { "data-esc-own": "" } : {})}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape" && query !== "") {
                  e.preventDefault();
                  setQuery("");
                }
              }}
            />
            {CATEGORIES.map((c) => (
              <button
                key={c.id}
                type="button"
                className={`settings-category${!searching && category === c.id ? " settings-category-active" : ""}${counts && counts[c.id] === 0 ? " settings-category-dim" : ""}`}
                aria-current={!searching && category === c.id ? "page" : undefined}
                onClick={() => choose(c.id)}
              >
                <Icon name={CATEGORY_ICONS[c.id]} />
                <span className="settings-category-label">{categoryLabel(c.id)}</span>
                {counts && <span className="settings-count">{counts[c.id]}</span>}
              </button>
            ))}
          </nav>
          <div className="settings-content" ref={content}>
            <PolicyBanner />
            {searching && shownCategories.length === 0 && <p className="empty-state">{t("settings.page.noMatch", { query: query.trim() })}</p>}
            {shownCategories.map((id) => (
              <div key={id} className="settings-category-page">
                {searching && <h2>{categoryLabel(id)}</h2>}
                {sectionsOf(id).map((groupKey) => {
                  // A section shows once the area that edits it has registered its controls.
                  const registration = registeredSection(id, groupKey);
                  return registration ? <registration.Component key={groupKey} /> : null;
                })}
              </div>
            ))}
          </div>
        </div>
        {(dirty || error) && (
          <div className="settings-savebar" role="status">
            <span className={error || problem ? "savebar-problem" : undefined}>{error ?? problem ?? t("settings.page.unsavedHint")}</span>
            <button type="button" className="button" disabled={saving || !dirty} onClick={() => { setEdit(null); setError(null); }}>
              {t("settings.page.undo")}
            </button>
            <button type="button" className="button button-primary" disabled={!dirty || problem !== null || saving} onClick={() => void save()}>
              {t("settings.page.save")}
            </button>
          </div>
        )}
      </SettingsContextProvider>
      {asking && (
        <Dialog
          title={t("settings.unsaved.title")}
          size="small"
          onClose={() => {
            setAsking(false);
            leaveDone(false);
          }}
          buttons={[
            { id: "keep", label: t("settings.unsaved.keepEditing") },
            { id: "discard", label: t("settings.unsaved.discard") },
            { id: "save", label: t("settings.unsaved.saveAndClose"), style: "primary", disabled: problem !== null },
          ]}
          onButton={async (id) => {
            setAsking(false);
            if (id === "keep") leaveDone(false);
            if (id === "discard") {
              setEdit(null);
              store.closeSettings();
            } else if (id === "save" && (await save())) {
              store.closeSettings();
            }
          }}
        >
          <p>{t("settings.unsaved.body")}</p>
        </Dialog>
      )}
    </Dialog>
  );
}
