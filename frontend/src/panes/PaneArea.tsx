import { useCallback, useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useI18n } from "../i18n";
import { openDiagExport } from "../diag/exportDialogOpen";
import { TabErrorBoundary } from "../diag/TabErrorBoundary";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { onTabViewsChange, tabView, tabViewsVersion } from "../frame/registrations";
import { MODAL_SELECTOR } from "../commands/keyDispatch";
import { isObject, section } from "../settings/edit";
import { afterKeys } from "../ui/keysHeld";
import { TabStrip } from "../tabs/TabStrip";
import type { PaneId, TabRecord } from "../tabs/tab";
import { dropTarget, markerLeft, type DropTarget, type Rect } from "./dropTarget";
import {
  activeTab, canSplit, DEFAULT_SHARE, firstPaneSize, isOnlyTab, isSplit, moveTab, PANE_MIN_HEIGHT, PANE_MIN_WIDTH, paneOf,
  shareFromPixels, validShare,
} from "./layout";
import "./panes.css";

const DRAG_START = 5;
const rectOf = (el: Element): Rect => {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
};

interface Drag {
  readonly tab: TabRecord;
  readonly startX: number;
  readonly startY: number;
  dragging: boolean;
  target: DropTarget | null;
  reported: boolean;
  frame: number | null;
  /** Where this window's own zones would put the tab, whatever another window says. */
  local: DropTarget | null;
  /** The shell's last answer: another window's tab strip lies under the pointer (it may cover this window). */
  merging: boolean;
}

/** Whether `el` is a text field of a tab view in sight (a terminal's own input aside). */
function typingInView(area: HTMLElement, el: Element | null): boolean {
  if (!(el instanceof HTMLElement) || !area.contains(el) || el.classList.contains("xterm-helper-textarea")) return false;
  if (!el.matches("input, textarea, select, [contenteditable=''], [contenteditable=true]")) return false;
  return el.closest(".tab-view:not([hidden])") !== null;
}

/** The window's panes: one or two, each with its tab strip and its active tab's view. */
export function PaneArea() {
  const { t } = useI18n();
  const store = useFrameStore();
  const { layout, settings, focusRequest } = useFrameState();
  const area = useRef<HTMLDivElement>(null);
  const contents = useRef<Partial<Record<PaneId, HTMLDivElement | null>>>({});
  const [hosts] = useState(() => new TabHosts((pane) => store.focusPane(pane), () => store.requestPaneFocus()));

  // After a split, an opened or a closed tab the pane takes the keyboard: its visible terminal, else its
  // selected tab (a terminal still loading takes it from there). Not while a dialog has it, nor before the
  // key that asked is up: the rest of that key would reach the new focus. Nor away from a field of a
  // tab still in view (a tab closing or opening behind the batch form must not take its command's keys).
  useEffect(() => {
    if (!focusRequest) return;
    afterKeys(() => {
      if (!area.current || document.activeElement?.closest(MODAL_SELECTOR)) return;
      if (typingInView(area.current, document.activeElement)) return;
      const content = area.current.querySelector(`[data-pane-area=${focusRequest.pane}]`);
      const terminal = content?.querySelector<HTMLElement>(".tab-view:not([hidden]) .xterm-helper-textarea");
      const strip = area.current.querySelector(`[data-strip-pane=${focusRequest.pane}]`);
      (terminal ?? strip?.querySelector<HTMLElement>("[role=tab][aria-selected=true]"))?.focus();
    });
  }, [focusRequest]);
  const split = isSplit(layout);
  const vertical = layout.dir === "v";
  const ui = section(settings, "ui");
  const savedShare = vertical ? ui.splitRatioV : ui.splitRatio;
  const [localShare, setLocalShare] = useState<number | null>(null);
  const [target, setTarget] = useState<DropTarget | null>(null);
  const [draggedId, setDraggedId] = useState<string | null>(null);
  const drag = useRef<Drag | null>(null);
  const justEnded = useRef(false);

  const paneArea = useCallback(() => {
    const r = area.current?.getBoundingClientRect();
    return { width: r?.width ?? 0, height: r?.height ?? 0 };
  }, []);

  useEffect(() => {
    store.rightPaneLeft = () => {
      const right = area.current?.querySelector("[data-pane-area=right]");
      return right ? right.getBoundingClientRect().left : Number.POSITIVE_INFINITY;
    };
  }, [store]);

  const geometry = (x: number, y: number, tab: TabRecord) => {
    const root = area.current!;
    const current = store.getState().layout;
    return dropTarget({
      pointer: { x, y },
      window: { width: window.innerWidth, height: window.innerHeight },
      strips: [...root.querySelectorAll<HTMLElement>("[data-strip-pane]")].map((s) => ({
        pane: s.dataset.stripPane as PaneId,
        rect: rectOf(s),
        tabs: [...s.querySelectorAll<HTMLElement>("[data-tab-id]")].map((el) => ({ id: el.dataset.tabId!, rect: rectOf(el) })),
      })),
      panes: [...root.querySelectorAll<HTMLElement>("[data-pane-area]")].map((p) => ({ pane: p.dataset.paneArea as PaneId, rect: rectOf(p) })),
      split: isSplit(current),
      dragged: { id: tab.id, pane: paneOf(tab) },
      // The only tab shows the zones too: its drop splits as the menu does (a terminal splits off a copy), or says why not.
      splitAllowed: canSplit(current, tab.id) || isOnlyTab(current, tab.id),
    });
  };

  const endDrag = (commit: boolean, event?: PointerEvent) => {
    const d = drag.current;
    drag.current = null;
    setTarget(null);
    setDraggedId(null);
    window.removeEventListener("pointermove", stable.move);
    window.removeEventListener("pointerup", stable.up);
    window.removeEventListener("keydown", stable.key, true);
    window.removeEventListener("selectstart", stable.select, true);
    if (!d) return;
    if (d.frame !== null) cancelAnimationFrame(d.frame);
    if (d.reported) store.api?.tabs.dragMove(null, null, null).catch(() => undefined);
    if (!d.dragging) return;
    justEnded.current = true;
    setTimeout(() => (justEnded.current = false), 0);
    if (!commit || !d.target) return;
    const dropped = d.target;
    if (dropped.kind === "strip") store.update((l) => moveTab(l, d.tab.id, dropped.pane, dropped.before));
    else if (dropped.kind === "pane") store.update((l) => moveTab(l, d.tab.id, dropped.pane, null));
    else if (dropped.kind === "split") store.split(d.tab.id, dropped.side, paneArea());
    else if (event) void store.dropOutside(d.tab.id, event.screenX, event.screenY);
  };

  const onMove = (event: PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    if (!d.dragging && Math.hypot(event.clientX - d.startX, event.clientY - d.startY) < DRAG_START) return;
    d.dragging = true;
    d.local = geometry(event.clientX, event.clientY, d.tab);
    d.target = d.merging && d.local?.kind !== "strip" ? { kind: "tearOut" } : d.local;
    setTarget(d.target);
    setDraggedId(d.tab.id);
    // Over this window's own tab strips the drag is this window's alone: the shell's preview goes.
    if (d.target?.kind === "strip") {
      if (d.frame !== null) cancelAnimationFrame(d.frame);
      d.frame = null;
      if (d.reported) store.api?.tabs.dragMove(null, null, null).catch(() => undefined);
      d.reported = false;
      d.merging = false;
      return;
    }
    if (d.frame === null && store.api) {
      const ratio = window.devicePixelRatio || 1;
      const [x, y] = [Math.round(event.screenX * ratio), Math.round(event.screenY * ratio)];
      d.frame = requestAnimationFrame(() => {
        d.frame = null;
        d.reported = true;
        const style = getComputedStyle(document.documentElement);
        store.api?.tabs.dragMove(x, y, {
          title: d.tab.title,
          accent: style.getPropertyValue("--accent").trim(),
          surface: style.getPropertyValue("--surface").trim(),
          text: style.getPropertyValue("--text").trim(),
        }).then((answer: unknown) => {
          // Over another window's strip the drop is that window's, even where this window lies under it.
          const merging = isObject(answer) && answer.mode === "merge";
          if (drag.current !== d || merging === d.merging) return;
          d.merging = merging;
          if (d.local?.kind === "strip") return;
          d.target = merging ? { kind: "tearOut" } : d.local;
          setTarget(d.target);
        }).catch(() => undefined);
      });
    }
  };
  const onUp = (event: PointerEvent) => endDrag(true, event);
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== "Escape" || !drag.current?.dragging) return;
    event.preventDefault();
    event.stopPropagation();
    endDrag(false);
  };

  // The window listeners stay the same functions for a whole drag, whatever renders happen.
  const live = useRef({ onMove, onUp, onKey });
  live.current = { onMove, onUp, onKey };
  const stable = useRef({
    move: (e: PointerEvent) => live.current.onMove(e),
    up: (e: PointerEvent) => live.current.onUp(e),
    key: (e: KeyboardEvent) => live.current.onKey(e),
    select: (e: Event) => e.preventDefault(),
  }).current;

  const onTabPointerDown = (tab: TabRecord, event: React.PointerEvent) => {
    if (event.button !== 0 || (event.target as Element).closest("button")) return;
    drag.current = { tab, startX: event.clientX, startY: event.clientY, dragging: false, target: null, reported: false, frame: null, local: null, merging: false };
    window.addEventListener("pointermove", stable.move);
    window.addEventListener("pointerup", stable.up);
    window.addEventListener("keydown", stable.key, true);
    // The engine would start a selection at the press and stretch it over whatever the tab passes.
    window.addEventListener("selectstart", stable.select, true);
  };

  // A tab dragged in another window over this one: where a release would add it.
  const [arriving, setArriving] = useState<Arriving | null>(null);
  useEffect(() => store.api?.tabs.onDragHover((hover: unknown) => setArriving(readHover(hover, (x) => store.placementPane(x)))), [store]);
  useEffect(() => setArriving(null), [layout.tabs.length]);

  const endRef = useRef(endDrag);
  endRef.current = endDrag;
  useEffect(() => () => endRef.current(false), []);

  const [size, setSize] = useState({ width: 0, height: 0 });
  useEffect(() => {
    const el = area.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => {
      if (entry) setSize({ width: entry.contentRect.width, height: entry.contentRect.height });
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const share = localShare ?? (validShare(savedShare) ? savedShare : DEFAULT_SHARE);
  const startDivider = (event: React.PointerEvent) => {
    const root = area.current;
    if (!root) return;
    event.preventDefault();
    const box = root.getBoundingClientRect();
    const total = vertical ? box.height : box.width;
    const move = (e: PointerEvent) => {
      const pixels = vertical ? e.clientY - box.top : e.clientX - box.left;
      const next = shareFromPixels(pixels, total, 0);
      setLocalShare(next);
      store.saveUiLater(vertical ? "splitRatioV" : "splitRatio", next);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  useEffect(() => setLocalShare(null), [savedShare]);

  const total = vertical ? size.height : size.width;
  const first = split ? firstPaneSize(total, share, 0, vertical ? PANE_MIN_HEIGHT : PANE_MIN_WIDTH) : 0;
  const paneStyle = (pane: PaneId) =>
    !split || total === 0 ? undefined : vertical
      ? { height: pane === "left" ? first : total - first }
      : { width: pane === "left" ? first : total - first };

  const pane = (id: PaneId): ReactNode => (
    <section
      key={id}
      className={`pane${layout.focused === id ? " pane-focused" : ""}`}
      style={paneStyle(id)}
      onPointerDownCapture={() => store.focusPane(id)}
      onFocusCapture={() => store.focusPane(id)}
    >
      <TabStrip pane={id} onTabPointerDown={onTabPointerDown} dragJustEnded={() => justEnded.current} paneArea={paneArea} />
      <div className="pane-content" data-pane-area={id} ref={(el) => { contents.current[id] = el; }} />
    </section>
  );

  return (
    <div ref={area} className={`pane-area${vertical ? " pane-area-v" : ""}`}>
      {pane("left")}
      {split && (
        <div
          className="pane-divider"
          role="separator"
          aria-orientation={vertical ? "horizontal" : "vertical"}
          onPointerDown={startDivider}
          onDoubleClick={() => {
            setLocalShare(DEFAULT_SHARE);
            void store.saveUi(vertical ? "splitRatioV" : "splitRatio", DEFAULT_SHARE);
          }}
        />
      )}
      {split && pane("right")}
      <TabViews hosts={hosts} contents={contents} />
      {target && <DropOutline target={target} share={share} label={t} />}
      {target?.kind === "strip" && draggedId !== null && (
        <InsertMarker pane={target.pane} before={target.before} dragged={draggedId} area={area} />
      )}
      {arriving && <InsertMarker pane={arriving.pane} before={null} chip={t("common.tabDrag.arriving", { title: arriving.title })} area={area} />}
    </div>
  );
}

/**
 * The tabs' views. Each lives in a box of its own that moves between the panes, so a tab moved to the
 * other pane (a split, a drop on a pane, an unsplit) keeps its view and the live session behind it: the
 * same emulator, screen and output stream, with nothing detached or started again.
 */
class TabHosts {
  private readonly boxes = new Map<string, HTMLDivElement>();

  constructor(
    private readonly focusPane: (pane: PaneId) => void,
    private readonly keyboardHidden: () => void,
  ) {}

  of(id: string): HTMLDivElement {
    let box = this.boxes.get(id);
    if (!box) {
      const el = document.createElement("div");
      el.className = "tab-view";
      el.setAttribute("role", "tabpanel");
      el.hidden = true;
      // The view's events reach the frame through its portal, not through the pane it sits in.
      const focus = () => {
        if (el.dataset.pane) this.focusPane(el.dataset.pane as PaneId);
      };
      el.addEventListener("pointerdown", focus, true);
      el.addEventListener("focusin", focus, true);
      this.boxes.set(id, el);
      box = el;
    }
    return box;
  }

  /** Puts each tab's box in its pane, shows the active ones and drops those of closed tabs. */
  place(tabs: readonly TabRecord[], shown: (tab: TabRecord) => boolean, contents: Partial<Record<PaneId, HTMLDivElement | null>>): void {
    let keyboardHidden = false;
    for (const tab of tabs) {
      const box = this.of(tab.id);
      const pane = paneOf(tab);
      const parent = contents[pane];
      if (parent && box.parentElement !== parent) parent.appendChild(box);
      box.dataset.pane = pane;
      const hidden = !shown(tab);
      if (hidden && !box.hidden && box.contains(document.activeElement)) keyboardHidden = true;
      box.hidden = hidden;
    }
    // A hidden view keeps the keyboard otherwise: what is typed next would go to the tab out of sight (a
    // terminal left by a tab switch types into its server). It lets go at once, and the pane's tab in view
    // takes it once the keys that switched are up.
    if (keyboardHidden) {
      if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
      this.keyboardHidden();
    }
    const open = new Set(tabs.map((t) => t.id));
    for (const [id, box] of this.boxes) {
      if (open.has(id)) continue;
      box.remove();
      this.boxes.delete(id);
    }
  }
}

function TabViews({ hosts, contents }: { hosts: TabHosts; contents: React.RefObject<Partial<Record<PaneId, HTMLDivElement | null>>> }) {
  const { t } = useI18n();
  const { layout } = useFrameState();
  useSyncExternalStore(onTabViewsChange, tabViewsVersion);
  const shown = (tab: TabRecord) => activeTab(layout, paneOf(tab))?.id === tab.id;
  return (
    <>
      {/* Before the views in the tree, so the boxes sit in their panes before any view's own layout effects. */}
      <PlaceBoxes place={() => hosts.place(layout.tabs, shown, contents.current)} />
      {layout.tabs.map((tab) => {
        const View = tabView(tab.kind);
        return createPortal(
          View ? (
            <TabErrorBoundary view={tab.kind} onExport={openDiagExport}>
              <View tab={tab} active={shown(tab)} />
            </TabErrorBoundary>
          ) : <p className="empty-state">{t("shell.app.viewMissing")}</p>,
          hosts.of(tab.id),
          tab.id,
        );
      })}
    </>
  );
}

function PlaceBoxes({ place }: { place: () => void }) {
  useLayoutEffect(place);
  return null;
}

interface Arriving {
  readonly pane: PaneId;
  readonly title: string;
}

function readHover(hover: unknown, paneAt: (x: unknown) => PaneId): Arriving | null {
  if (typeof hover !== "object" || hover === null) return null;
  const { clientX, title } = hover as { clientX?: unknown; title?: unknown };
  return { pane: paneAt(clientX), title: typeof title === "string" ? title : "" };
}

/**
 * The mark in a strip where a dragged tab would go: before the tab `before`, or after the strip's last tab
 * (the dragged one aside). A tab from another window always joins at the end, and the mark names it.
 */
function InsertMarker({ pane, before, dragged, chip, area }: {
  pane: PaneId; before: string | null; dragged?: string; chip?: string; area: React.RefObject<HTMLDivElement | null>;
}) {
  const [at, setAt] = useState<{ left: number; top: number; height: number } | null>(null);
  const { layout } = useFrameState();
  useLayoutEffect(() => {
    const root = area.current;
    const strip = root?.querySelector<HTMLElement>(`[data-strip-pane=${pane}]`);
    if (!root || !strip) return setAt(null);
    const box = root.getBoundingClientRect();
    const tabs = [...strip.querySelectorAll<HTMLElement>("[data-tab-id]")].map((el) => ({ id: el.dataset.tabId!, rect: rectOf(el) }));
    const left = markerLeft({ pane, rect: rectOf(strip), tabs }, before, dragged);
    const stripBox = strip.getBoundingClientRect();
    setAt({ left: left - box.left, top: stripBox.top - box.top, height: stripBox.height });
  }, [pane, before, dragged, area, layout]);
  if (!at) return null;
  return (
    <div className="tab-arrival" style={{ left: at.left, top: at.top, height: at.height }} {...(chip !== undefined ? { role: "status" } : { "data-insert-marker": "" })}>
      {chip !== undefined && <span className="tab-arrival-chip">{chip}</span>}
    </div>
  );
}

function DropOutline({ target, share, label }: { target: DropTarget; share: number; label: (key: string) => string }) {
  if (target.kind === "tearOut") return null;
  if (target.kind === "strip") return null;
  if (target.kind === "pane") {
    return <div className={`drop-outline drop-pane-${target.pane}`}>{label("common.tabDrag.movePane")}</div>;
  }
  const keys = { left: "common.tabDrag.splitLeft", right: "common.tabDrag.splitRight", top: "common.tabDrag.splitTop", bottom: "common.tabDrag.splitBottom" };
  const size = `${Math.round((target.side === "left" || target.side === "top" ? share : 1 - share) * 100)}%`;
  const style = target.side === "left" ? { left: 0, top: 0, bottom: 0, width: size }
    : target.side === "right" ? { right: 0, top: 0, bottom: 0, width: size }
      : target.side === "top" ? { left: 0, right: 0, top: 0, height: size }
        : { left: 0, right: 0, bottom: 0, height: size };
  return <div className="drop-outline" style={style}>{label(keys[target.side])}</div>;
}
