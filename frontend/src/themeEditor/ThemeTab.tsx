import { useCallback, useEffect, useMemo, useRef } from "react";
import { translate } from "../i18n";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { registerTabHooks, type TabViewProps } from "../frame/registrations";
import type { Theme } from "../theme/keys";
import { mergeThemeList } from "../theme/runtime";
import { ThemeEditor } from "./ThemeEditor";

/** The "theme" tab: the editor hosted by the window, its list, settings and preview. */
export function ThemeTab({ tab, active }: TabViewProps) {
  const store = useFrameStore();
  const { userThemes, settings } = useFrameState();
  const list = useMemo(() => mergeThemeList(userThemes), [userThemes]);
  const unsaved = useRef(false);
  const api = store.api;

  useEffect(() => registerTabHooks(tab.id, { unsaved: () => unsaved.current }), [tab.id]);

  const preview = useCallback((theme: Theme | null) => store.setThemePreview(theme), [store]);
  const onUnsaved = useCallback((flag: boolean) => {
    unsaved.current = flag;
  }, []);
  const refresh = useCallback(async () => {
    const stored = await api!.themes.list();
    store.acceptUserThemes(stored);
    return mergeThemeList(Array.isArray(stored) ? stored : []);
  }, [api, store]);
  const apply = useCallback(
    async (id: string) => {
      const stored = await api!.settings.save({ ...store.getState().settings, themeId: id });
      store.acceptSettings(stored);
    },
    [api, store],
  );
  const close = useCallback(() => void store.closeTab(tab.id), [store, tab.id]);
  const confirm = useCallback(
    async (text: string, kind: "discard" | "delete") => {
      const answer = await store.confirm(text, [
        { id: "cancel", label: translate("common.action.cancel") },
        kind === "delete"
          ? { id: "ok", label: translate("common.action.delete"), style: "danger" }
          : { id: "ok", label: translate("shell.app.discard"), style: "danger" },
      ]);
      return answer === "ok";
    },
    [store],
  );

  if (!api) return null;
  return (
    <ThemeEditor
      list={list}
      themeId={settings?.themeId}
      visible={active}
      channels={api.themes}
      preview={preview}
      refresh={refresh}
      apply={apply}
      onUnsaved={onUnsaved}
      close={close}
      confirm={confirm}
    />
  );
}
