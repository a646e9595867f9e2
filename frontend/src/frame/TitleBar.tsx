import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { useI18n } from "../i18n";
import { displayChord } from "../commands/chords";
import { commandRegistry, runCommand } from "../commands/registry";
import { useCommandsVersion } from "../commands/useCommands";
import { Icon } from "../ui/Icon";
import { pushLayer } from "../ui/layers";
import { buildMenus, MENU_DEFS, syncMenuModel } from "./appMenu";
import { useFrameState, useFrameStore } from "./FrameContext";
import { frameSlot, onFrameSlotsChange } from "./registrations";
import { windowTitle } from "./windowTitle";

/** The window's own title bar: brand, menus, the palette entry and the window buttons. */
export function TitleBar() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { info, layout } = useFrameState();
  useCommandsVersion();
  const Badge = useSyncExternalStore(onFrameSlotsChange, () => frameSlot("titleBarBadge"));
  const variant = info.titleBar === "os" ? "embedded" : "titlebar";
  const tabWindow = info.kind === "tabs";
  const mac = info.platform === "darwin";
  const nativeMenus = mac && variant === "titlebar" && info.titleBar !== "os";
  const showMenus = !tabWindow && !nativeMenus;
  const palette = commandRegistry.get("palette.open");
  const paletteChord = palette?.shortcut?.keys ? displayChord(palette.shortcut.keys, mac) : null;

  useEffect(() => {
    if (!mac || !store.api) return;
    const api = store.api;
    return syncMenuModel(commandRegistry, (model) => api.win.setMenu(model));
  }, [mac, store.api]);

  const control = (action: "minimize" | "maximize" | "close") => store.api?.win.control(action);
  return (
    <header className={`titlebar titlebar-${variant}`} data-region="titlebar">
      <div className="titlebar-left">
        <span className="titlebar-logo" aria-hidden="true">◆</span>
        {variant === "titlebar" && <span className="titlebar-brand">Varnhelm</span>}
        {showMenus && <MenuBar mac={mac} label={t("shell.titleBar.appMenu")} />}
      </div>
      <div className="titlebar-middle">
        {tabWindow ? (
          <span className="titlebar-title">{windowTitle(layout)}</span>
        ) : (
          <button
            type="button"
            className="titlebar-palette"
            data-palette-entry=""
            data-tip={t("shell.titleBar.openPalette")}
            onClick={() => void runCommand("palette.open")}
          >
            <Icon name="search" size={14} /> <span className="titlebar-palette-hint">{t("shell.titleBar.paletteHint")}</span>
            {paletteChord && <kbd>{paletteChord}</kbd>}
          </button>
        )}
      </div>
      <div className="titlebar-right">
        {!tabWindow && Badge && <Badge />}
        {info.titleBar === "custom" && variant === "titlebar" && !nativeMenus && (
          <div className="window-buttons">
            <button type="button" aria-label={t("shell.titleBar.minimize")} data-tip={t("shell.titleBar.minimize")} onClick={() => control("minimize")}><Icon name="minimize" size={14} /></button>
            <button
              type="button"
              aria-label={t(info.maximized ? "shell.titleBar.restore" : "shell.titleBar.maximize")}
              data-tip={t(info.maximized ? "shell.titleBar.restore" : "shell.titleBar.maximize")}
              onClick={() => control("maximize")}
            >
              <Icon name={info.maximized ? "restore" : "maximize"} size={14} />
            </button>
            <button type="button" className="window-close" aria-label={t("shell.titleBar.close")} data-tip={t("shell.titleBar.close")} onClick={() => control("close")}><Icon name="close" size={14} /></button>
          </div>
        )}
      </div>
    </header>
  );
}

/**
 * The menus' names are fixed; the items (every command's title, shortcut and
 * condition) are resolved only for the open menu, since the bar renders on
 * every change of the frame and a closed menu shows none of them.
 */
function MenuBar({ mac, label }: { mac: boolean; label: string }) {
  const { t } = useI18n();
  const [open, setOpen] = useState<string | null>(null);
  const items = open === null ? [] : (buildMenus(commandRegistry.list(), mac).find((m) => m.id === open)?.items ?? []);
  const bar = useRef<HTMLElement>(null);
  useEffect(() => {
    if (open === null) return;
    const close = pushLayer(() => setOpen(null), document.activeElement, bar.current);
    const outside = (event: MouseEvent) => {
      if (!bar.current?.contains(event.target as Node)) setOpen(null);
    };
    window.addEventListener("mousedown", outside);
    return () => {
      window.removeEventListener("mousedown", outside);
      close();
    };
  }, [open]);
  return (
    <nav className="menubar" aria-label={label} ref={bar}>
      {MENU_DEFS.map((menu) => (
        <div key={menu.id} className="menubar-menu">
          <button
            type="button"
            aria-haspopup="menu"
            aria-expanded={open === menu.id}
            onClick={() => setOpen(open === menu.id ? null : menu.id)}
            onMouseEnter={() => open !== null && setOpen(menu.id)}
          >
            {t(menu.labelKey)}
          </button>
          {open === menu.id && (
            <ul role="menu" className="menu">
              {items.map((item) => (
                <li key={item.id} role="none" className={item.separatorBefore ? "menu-separated" : undefined} data-tip={item.reason}>
                  <button
                    type="button"
                    role="menuitem"
                    disabled={item.disabled}
                    onClick={() => {
                      setOpen(null);
                      void runCommand(item.id);
                    }}
                  >
                    <span>{item.label}</span>
                    {item.shortcut && <kbd>{item.shortcut}</kbd>}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      ))}
    </nav>
  );
}
