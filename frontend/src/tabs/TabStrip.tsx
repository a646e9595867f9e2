import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { duplicateNumbers, paneTabs, shownTitle, tabTooltip } from "../panes/layout";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { Icon, type IconName } from "../ui/Icon";
import { TabTransferCount } from "../transfers/TransferIndicators";
import type { PaneId, TabKind, TabRecord } from "./tab";
import { keptShells } from "../localshell/shellList";
import { stripMenuEntries, tabMenuEntries } from "./tabMenus";
import "../logs/frame.css";

const ICONS: Readonly<Record<TabKind, IconName>> = {
  terminal: "terminal", sftp: "folder", remote: "monitor", compare: "compare", diff: "compare", batch: "list", player: "play",
  logs: "scroll", theme: "palette", help: "help", import: "download", settings: "gear",
};

function tabElement(root: HTMLElement, id: string): HTMLElement | undefined {
  return [...root.querySelectorAll<HTMLElement>("[data-tab-id]")].find((e) => e.dataset.tabId === id);
}

export interface TabStripProps {
  readonly pane: PaneId;
  /** Starts a possible drag of a tab (the pane area follows the pointer). */
  readonly onTabPointerDown: (tab: TabRecord, event: React.PointerEvent) => void;
  /** True right after a drag ended: the click that ended it selects nothing. */
  readonly dragJustEnded: () => boolean;
  readonly paneArea: () => { width: number; height: number };
}

/** The tabs of one pane. */
export function TabStrip({ pane, onTabPointerDown, dragJustEnded, paneArea }: TabStripProps) {
  const { t } = useI18n();
  const store = useFrameStore();
  const { layout, tree, arrived } = useFrameState();
  const tabs = paneTabs(layout, pane);
  const numbers = duplicateNumbers(layout.tabs);
  const activeId = layout.active[pane];
  const strip = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<{ entries: MenuEntry[]; x: number; y: number } | null>(null);
  const [overflow, setOverflow] = useState(false);
  const [ends, setEnds] = useState({ start: true, end: true });

  const measure = () => {
    const el = strip.current;
    if (!el) return;
    setOverflow(el.scrollWidth > el.clientWidth);
    setEnds({ start: el.scrollLeft <= 0, end: el.scrollLeft + el.clientWidth >= el.scrollWidth - 1 });
  };

  useLayoutEffect(() => {
    const el = strip.current;
    if (!el) return;
    if (activeId) tabElement(el, activeId)?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
    measure();
  }, [activeId, tabs.length]);

  useEffect(() => {
    const el = strip.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  // The hidden tabs at either end come back with the arrows or the wheel.
  const scrollBy = (direction: -1 | 1) => {
    const el = strip.current;
    if (!el) return;
    el.scrollBy({ left: direction * Math.max(120, el.clientWidth * 0.8) });
  };

  const choose = (id: string) => {
    store.activate(id);
    if (strip.current) tabElement(strip.current, id)?.focus();
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    const at = tabs.findIndex((x) => x.id === activeId);
    if (tabs.length === 0) return;
    let next: number | null = null;
    if (event.key === "ArrowLeft") next = (at - 1 + tabs.length) % tabs.length;
    else if (event.key === "ArrowRight") next = (at + 1) % tabs.length;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = tabs.length - 1;
    else if (event.key === "Delete" && activeId) {
      event.preventDefault();
      void store.closeTab(activeId);
      return;
    }
    if (next === null) return;
    event.preventDefault();
    choose(tabs[next]!.id);
  };

  const openStripMenu = async (event: React.MouseEvent) => {
    event.preventDefault();
    const { clientX: x, clientY: y } = event;
    const shells = keptShells();
    setMenu({ entries: stripMenuEntries(store, shells), x, y });
  };

  return (
    <div className="tabstrip" data-strip-pane={pane}>
      {overflow && (
        <button type="button" className="tabstrip-scroll" aria-label={t("common.docTabs.scrollLeft")} data-tip={t("common.docTabs.scrollLeft")}
          disabled={ends.start} tabIndex={-1} onClick={() => scrollBy(-1)}>‹</button>
      )}
      <div
        ref={strip}
        className="tabstrip-tabs"
        role="tablist"
        onScroll={measure}
        onWheel={(e) => {
          if (strip.current && e.deltaX === 0 && e.deltaY !== 0) strip.current.scrollLeft += e.deltaY;
        }}
        onKeyDown={onKeyDown}
        onContextMenu={(e) => {
          if (e.target === e.currentTarget) void openStripMenu(e);
        }}
      >
        {tabs.map((tab) => {
          const number = numbers.get(tab.id);
          const title = shownTitle(tab.title, number);
          const environment = tab.serverId ? tree.servers.find((s) => s.id === tab.serverId)?.environment : undefined;
          const selected = tab.id === activeId;
          return (
            <div
              key={tab.id}
              role="tab"
              tabIndex={selected ? 0 : -1}
              aria-selected={selected}
              data-tab-id={tab.id}
              data-tip={tabTooltip(tab, tab.title, number)}
              className={[
                "tab", selected ? "tab-active" : "", environment ? `tab-env-${environment}` : "",
                arrived.has(tab.id) ? "tab-arrived" : "", tab.attn ? `tab-attn-${tab.attn}` : "",
              ].filter(Boolean).join(" ")}
              onPointerDown={(e) => onTabPointerDown(tab, e)}
              onClick={() => {
                if (!dragJustEnded()) choose(tab.id);
              }}
              onAuxClick={(e) => {
                if (e.button === 1) void store.closeTab(tab.id);
              }}
              onContextMenu={(e) => {
                e.preventDefault();
                setMenu({ entries: tabMenuEntries(store, tab, paneArea), x: e.clientX, y: e.clientY });
              }}
            >
              <span className="tab-icon"><Icon name={tab.transport === "serial" ? "plug" : ICONS[tab.kind]} size={14} /></span>
              <span className="tab-title">{title}</span>
              {tab.recording && (
                <span className="tab-rec" role="img" data-tip={t("shell.app.recordingTitle")} aria-label={t("shell.app.recordingAria")}>REC</span>
              )}
              {tab.attn && <span className={`tab-badge tab-badge-${tab.attn}`} aria-hidden="true">●</span>}
              <TabTransferCount tab={tab} />
              <button
                type="button"
                className="tab-close"
                aria-label={t("common.docTabs.closeTab", { title })}
                tabIndex={-1}
                onClick={(e) => {
                  e.stopPropagation();
                  void store.closeTab(tab.id);
                }}
              >
                ×
              </button>
            </div>
          );
        })}
      </div>
      {overflow && (
        <button type="button" className="tabstrip-scroll" aria-label={t("common.docTabs.scrollRight")} data-tip={t("common.docTabs.scrollRight")}
          disabled={ends.end} tabIndex={-1} onClick={() => scrollBy(1)}>›</button>
      )}
      {overflow && (
        <button
          type="button"
          className="tabstrip-all"
          aria-label={t("common.docTabs.allTabs")}
          data-tip={t("common.docTabs.allTabs")}
          onClick={(e) => {
            const rect = e.currentTarget.getBoundingClientRect();
            setMenu({
              entries: tabs.map((tab) => ({ label: shownTitle(tab.title, numbers.get(tab.id)), checked: tab.id === activeId, run: () => choose(tab.id) })),
              x: rect.left,
              y: rect.bottom,
            });
          }}
        >
          ⌄
        </button>
      )}
      {menu && <ContextMenu entries={menu.entries} at={{ x: menu.x, y: menu.y }} onClose={() => setMenu(null)} />}
    </div>
  );
}
