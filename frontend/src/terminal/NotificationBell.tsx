import { useRef, useState } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { findTab } from "../panes/layout";
import { fmtClock } from "../format";
import { useI18n } from "../i18n";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { Icon } from "../ui/Icon";
import "./terminal.css";

const KIND_KEYS: Readonly<Record<string, string>> = {
  bell: "terminal.notifications.kindBell",
  longdone: "terminal.notifications.kindDone",
  longfail: "terminal.notifications.kindFail",
};

/** The status bar's bell: the terminal notices of this window, each leading to its tab. */
export function NotificationBell() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { notifications, layout } = useFrameState();
  const button = useRef<HTMLButtonElement>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; top: number } | null>(null);
  if (notifications.length === 0) return null;
  const failed = notifications.some((n) => n.failed);
  const entries: MenuEntry[] = [
    ...notifications.map((n): MenuEntry => {
      const open = findTab(layout, n.tabId) !== undefined;
      return {
        label: `${fmtClock(n.at, true)}  ${n.tab} · ${t(KIND_KEYS[n.kind] ?? "terminal.notifications.kindOsc")}`,
        disabled: !open,
        ...(open ? {} : { reason: t("terminal.notifications.tabClosed") }),
        run: () => store.showNotificationTab(n),
      };
    }),
    { label: t("terminal.notifications.clear"), separatorBefore: true, run: () => store.clearNotifications() },
  ];
  const toggle = () => {
    if (menu) return setMenu(null);
    const r = button.current?.getBoundingClientRect();
    setMenu({ x: r?.left ?? 0, y: r?.bottom ?? 0, top: r?.top ?? 0 });
  };
  return (
    <>
      <button ref={button} type="button" className={`status-item terminal-bell${failed ? " status-danger" : ""}`}
        aria-label={t("terminal.notifications.label")} aria-haspopup="menu" aria-expanded={menu !== null}
        data-tip={t("terminal.notifications.tooltip", { count: notifications.length })} onClick={toggle}>
        <Icon name="bell" size={14} />
        <span>{notifications.length}</span>
      </button>
      {menu && <ContextMenu at={menu} anchorTop={menu.top} label={t("terminal.notifications.label")} entries={entries} onClose={() => setMenu(null)} />}
    </>
  );
}
