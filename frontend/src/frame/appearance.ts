/**
 * The look of a window: its theme, zoom, interface text size, list density and
 * workspace style, taken from the saved settings or, while the settings page
 * or the theme editor holds unsaved changes, from those.
 */
import { useEffect, useLayoutEffect, useMemo } from "react";
import { section, type Settings } from "../settings/edit";
import type { Theme } from "../theme/keys";
import { activeTheme, applyTheme, mergeThemeList } from "../theme/runtime";
import { useFrameState, useFrameStore } from "./FrameContext";
import { readZoom } from "./zoom";

export type Density = "compact" | "normal" | "comfortable";
export type WorkspaceStyle = "simple" | "card";

export interface WindowAppearance {
  readonly theme: Theme;
  /** Percent. */
  readonly zoom: number;
  /** The settings' interface text size (12 to 16), or none when the document has no valid one. */
  readonly textSize: number | undefined;
  readonly density: Density;
  readonly workspace: WorkspaceStyle;
}

export interface AppearanceInput {
  readonly list: readonly Theme[];
  /** The theme editor's working theme while its tab is visible. */
  readonly preview: Theme | null;
  readonly saved: Settings | null;
  /** The settings page's unsaved copy while the page is open. */
  readonly draft: Settings | null;
}

const text = (value: unknown): string | null => (typeof value === "string" ? value : null);

function readTextSize(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? Math.round(Math.min(16, Math.max(12, value))) : undefined;
}

function readDensity(value: unknown): Density {
  return value === "compact" || value === "comfortable" ? value : "normal";
}

export function windowAppearance({ list, preview, saved, draft }: AppearanceInput): WindowAppearance {
  const savedUi = section(saved, "ui");
  // The density follows the saved settings only; the rest previews the draft.
  const ui = draft ? section(draft, "ui") : savedUi;
  return {
    theme: activeTheme({ list, preview, draftThemeId: text(draft?.themeId), savedThemeId: text(saved?.themeId) }),
    zoom: readZoom(ui.zoom),
    textSize: readTextSize(ui.fontSize),
    density: readDensity(savedUi.density),
    workspace: ui.workspaceStyle === "card" ? "card" : "simple",
  };
}

/** Puts the look on the page: the theme's properties, the zoom factor and the attributes the style sheet keys on. */
export function applyAppearance(look: WindowAppearance, root: HTMLElement = document.documentElement): void {
  applyTheme(look.theme, look.textSize, root);
  (root.style as CSSStyleDeclaration & { zoom: string }).zoom = String(look.zoom / 100);
  root.dataset.density = look.density;
  root.dataset.workspace = look.workspace;
}

/** Keeps the page's look in step with the frame's state. */
export function useWindowAppearance(): void {
  const store = useFrameStore();
  // A restored backup may bring other user themes; no event names theme changes themselves.
  useEffect(() => {
    const api = store.api;
    return api?.backup.onApplied(() => {
      api.settings.userThemes().then((list: unknown) => store.acceptUserThemes(list), () => undefined);
    });
  }, [store]);
  const { userThemes, themePreview, settings, settingsDraft, settingsPage } = useFrameState();
  const list = useMemo(() => mergeThemeList(userThemes), [userThemes]);
  const look = useMemo(
    () => windowAppearance({ list, preview: themePreview, saved: settings, draft: settingsPage ? settingsDraft : null }),
    [list, themePreview, settings, settingsDraft, settingsPage],
  );
  // Before paint, so a change never shows a frame in the old colours.
  useLayoutEffect(() => applyAppearance(look), [look]);
}
