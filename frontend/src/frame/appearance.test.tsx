import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { SettingsPage } from "../settings/SettingsPage";
import { registerSettingsSection } from "../settings/SettingsContext";
import { withWindowValues, type Settings } from "../settings/edit";
import { ColorThemeSection, DensitySection, TextAndZoomSection } from "../settingsPanes/AppearancePane";
import { settle, startedStore } from "../test/frameHarness";
import { BUILTIN_THEMES } from "../theme/builtin";
import { mergeThemeList } from "../theme/runtime";
import { ToastProvider } from "../ui/toast";
import { useWindowAppearance, windowAppearance } from "./appearance";
import { FrameProvider, useFrameState } from "./FrameContext";
import type { FrameStore } from "./store";
import { choose as chooseOption } from "../test/choose";

const builtin = (id: string) => BUILTIN_THEMES.find((t) => t.id === id)!;
const root = document.documentElement;
const look = () => ({
  surface: root.style.getPropertyValue("--or-surface2"),
  theme: root.dataset.theme,
  zoom: (root.style as CSSStyleDeclaration & { zoom: string }).zoom,
  fontSize: root.style.getPropertyValue("--or-font-ui-size"),
  density: root.dataset.density,
  workspace: root.dataset.workspace,
});
const lookOf = (id: string) => builtin(id).ui.surface2;

describe("window appearance", () => {
  const list = mergeThemeList([{ id: "Mine", name: "Mine", appearance: "light", ui: { bg: "#fafafa" } }]);
  const pick = (saved: Settings | null, draft: Settings | null = null, preview = null as ReturnType<typeof builtin> | null) =>
    windowAppearance({ list, preview, saved, draft });

  it.each([
    ["a saved built-in", { themeId: "builtin-nord" }, "builtin-nord"],
    ["a stored user theme under its own id", { themeId: "Mine" }, "Mine"],
    ["an id that names no theme", { themeId: "gone" }, "varnhelm-dark"],
    ["a former house id", { themeId: "ornivale-light" }, "varnhelm-light"],
    ["no id at all", {}, "varnhelm-dark"],
    ["no settings yet", null, "varnhelm-dark"],
  ])("chooses the theme for %s", (_what, saved, id) => {
    expect(pick(saved).theme.id).toBe(id);
  });

  it("puts the editor's preview over the draft and the draft over the saved choice", () => {
    const saved = { themeId: "varnhelm-light" };
    const draft = { themeId: "builtin-dracula" };
    expect(pick(saved, draft, builtin("builtin-nord")).theme.id).toBe("builtin-nord");
    expect(pick(saved, draft).theme.id).toBe("builtin-dracula");
    expect(pick(saved, { themeId: "gone" }).theme.id).toBe("varnhelm-light");
  });

  it("previews zoom, text size and workspace style from the draft but keeps the saved density", () => {
    const saved = { ui: { zoom: 125, fontSize: 15, density: "compact", workspaceStyle: "card" } };
    expect(pick(saved)).toMatchObject({ zoom: 125, textSize: 15, density: "compact", workspace: "card" });
    const draft = { ui: { zoom: 95, fontSize: 20, density: "comfortable", workspaceStyle: "other" } };
    expect(pick(saved, draft)).toMatchObject({ zoom: 100, textSize: 16, density: "compact", workspace: "simple" });
  });
});

/** The frame's part that matters here: the look follows the store, and the page shows while it is open. */
function Window() {
  useWindowAppearance();
  const { settingsPage } = useFrameState();
  return settingsPage ? <SettingsPage /> : null;
}

describe("the window follows its appearance settings", () => {
  let offs: (() => void)[] = [];
  beforeEach(() => {
    applyLanguage("en");
    offs = [
      registerSettingsSection({ category: "appearance", groupKey: "settings.group.colorTheme", Component: ColorThemeSection }),
      registerSettingsSection({ category: "appearance", groupKey: "settings.group.scale", Component: TextAndZoomSection }),
      registerSettingsSection({ category: "appearance", groupKey: "settings.group.density", Component: DensitySection }),
    ];
  });
  afterEach(() => act(() => offs.forEach((off) => off())));

  const saved = { themeId: "varnhelm-light", ui: { language: "en", zoom: 125, density: "compact" } };

  async function show(overrides: Record<string, unknown> = {}) {
    const harness = await startedStore({ "settings:load": saved, ...overrides });
    render(
      <ToastProvider>
        <FrameProvider value={harness.store}>
          <Window />
        </FrameProvider>
      </ToastProvider>,
    );
    await act(() => settle());
    return harness;
  }

  async function openAppearance(store: FrameStore) {
    await act(() => store.openSettings({ category: "appearance" }));
    await act(() => settle());
    // The settings page loads on first use.
    return screen.findByRole("dialog", { name: "Settings" });
  }

  const choose = async (dialog: HTMLElement, label: string, value: string) => chooseOption(within(dialog).getByLabelText(label), value);

  it("applies the saved look when the settings arrive", async () => {
    const { store } = await show();
    expect(look()).toEqual({ surface: lookOf("varnhelm-light"), theme: "light", zoom: "1.25", fontSize: "", density: "compact", workspace: "simple" });
    store.dispose();
  });

  it("previews the page's changes live and returns to the saved look when the page closes unsaved", async () => {
    const { store, backend } = await show();
    const dialog = await openAppearance(store);
    await choose(dialog, "Theme", "builtin-dracula");
    await choose(dialog, "App zoom", "150");
    await choose(dialog, "App text size", "15");
    await choose(dialog, "List density", "comfortable");
    await choose(dialog, "Workspace style", "card");
    expect(look()).toEqual({ surface: lookOf("builtin-dracula"), theme: "dark", zoom: "1.5", fontSize: "15px", density: "compact", workspace: "card" });

    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    fireEvent.click(within(screen.getByRole("dialog", { name: "Unsaved changes" })).getByRole("button", { name: "Don't save" }));
    await act(() => settle());
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    expect(look()).toEqual({ surface: lookOf("varnhelm-light"), theme: "light", zoom: "1.25", fontSize: "", density: "compact", workspace: "simple" });
    expect(backend.callsOf("settings:save")).toEqual([]);
    store.dispose();
  });

  it("shows the theme editor's preview over the page's draft, and the draft again once the preview ends", async () => {
    const { store } = await show();
    const dialog = await openAppearance(store);
    await choose(dialog, "Theme", "builtin-dracula");
    act(() => store.setThemePreview(builtin("builtin-nord")));
    expect(look().surface).toBe(lookOf("builtin-nord"));
    act(() => store.setThemePreview(null));
    expect(look().surface).toBe(lookOf("builtin-dracula"));
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Undo" }));
      await settle();
    });
    expect(look().surface).toBe(lookOf("varnhelm-light"));
    store.dispose();
  });

  it("falls back to the dark house theme for an unknown id and reads the user themes again after a backup is restored", async () => {
    const { store, backend } = await show({ "settings:load": { ...saved, themeId: "restored" } });
    expect(look()).toMatchObject({ surface: lookOf("varnhelm-dark"), theme: "dark" });
    backend.answer("settings:userThemes", [{ id: "restored", name: "Restored", appearance: "light", ui: { bg: "#fafafa" } }]);
    await act(async () => {
      backend.emit("backup:applied", [{}]);
      await settle();
    });
    expect(look()).toMatchObject({ surface: "#fafafa", theme: "light" });
    store.dispose();
  });

  it("saves the draft with the window's own layout values and the editor programs of both copies", async () => {
    const vim = { name: "Vim", path: "/usr/bin/vim" };
    const code = { name: "Code", path: "/usr/bin/code" };
    const { store, backend } = await show({ "settings:load": { ...saved, editorPrograms: [vim] } });
    const dialog = await openAppearance(store);
    await choose(dialog, "Theme", "builtin-nord");
    // Meanwhile another window saved a program and this window moved its dividers.
    act(() => backend.emit("settings:changed", [{ ...saved, editorPrograms: [vim, code], ui: { ...saved.ui, splitRatio: 0.7, sidebarWidth: 300 } }]));
    store.saveUiLater("sidebarWidth", 320);
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
      await settle();
    });
    const sent = backend.callsOf("settings:save")[0]![0] as Settings;
    expect(sent).toMatchObject({ themeId: "builtin-nord", editorPrograms: [vim, code], ui: { zoom: 125, splitRatio: 0.7, sidebarWidth: 320 } });
    expect(look().surface).toBe(lookOf("builtin-nord"));
    store.dispose();
  });
});

describe("the document a save sends", () => {
  it("takes the window's layout values over the draft's and leaves the draft's other choices", () => {
    const draft = { ui: { zoom: 150, sidebarWidth: 200, sftpSplit: 0.3, editorLastProgram: "/old", splitRatioV: 0.2 } };
    const current = { ui: { zoom: 100, sidebarWidth: 260, sftpSplit: 0.6, editorLastProgram: "/usr/bin/vim", splitRatioV: 0.8 } };
    expect(withWindowValues(draft, current, { sidebarCollapsed: true }).ui).toEqual({
      zoom: 150, sidebarWidth: 260, sftpSplit: 0.6, editorLastProgram: "/usr/bin/vim", splitRatioV: 0.2, sidebarCollapsed: true,
    });
  });

  it("keeps the draft's editor programs first and adds the current ones it lacks by path", () => {
    const a = { name: "A", path: "/a" };
    const b = { name: "B renamed", path: "/b" };
    const current = { editorPrograms: [{ name: "B", path: "/b" }, { name: "C", path: "/c" }, "junk"] };
    expect(withWindowValues({ editorPrograms: [a, b] }, current).editorPrograms).toEqual([a, b, { name: "C", path: "/c" }]);
    expect(withWindowValues({}, current).editorPrograms).toEqual([{ name: "B", path: "/b" }, { name: "C", path: "/c" }]);
    expect("editorPrograms" in withWindowValues({ themeId: "x" }, {})).toBe(false);
  });
});
