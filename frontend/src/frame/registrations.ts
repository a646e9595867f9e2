import type { ComponentType } from "react";
import type { BusyState } from "../close/summary";
import type { TabKind, TabRecord } from "../tabs/tab";
import type { SidebarView } from "./sidebar";

/*
 * What the views of other areas plug into the frame. Each registration returns
 * the function that removes it (only while it is still the same entry).
 */

function registry<K, V>() {
  const map = new Map<K, V>();
  const listeners = new Set<() => void>();
  let version = 0;
  const changed = () => {
    version++;
    for (const l of [...listeners]) l();
  };
  return {
    set(key: K, value: V): () => void {
      map.set(key, value);
      changed();
      return () => {
        if (map.get(key) !== value) return;
        map.delete(key);
        changed();
      };
    },
    get: (key: K) => map.get(key),
    entries: () => [...map.entries()],
    /** Changes with every registration and removal. */
    version: () => version,
    onChange(listener: () => void): () => void {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export interface TabViewProps {
  readonly tab: TabRecord;
  /** The tab is the active tab of its pane. */
  readonly active: boolean;
}

export interface SidebarViewProps {
  readonly view: SidebarView;
}

const tabViews = registry<TabKind, ComponentType<TabViewProps>>();
const sidebarViews = registry<SidebarView, ComponentType<SidebarViewProps>>();

/** The view that shows tabs of a kind. */
export const registerTabView = (kind: TabKind, view: ComponentType<TabViewProps>) => tabViews.set(kind, view);
export const tabView = (kind: TabKind) => tabViews.get(kind);
export const onTabViewsChange = tabViews.onChange;
export const tabViewsVersion = tabViews.version;

export const registerSidebarView = (view: SidebarView, component: ComponentType<SidebarViewProps>) => sidebarViews.set(view, component);
export const sidebarView = (view: SidebarView) => sidebarViews.get(view);
export const onSidebarViewsChange = sidebarViews.onChange;

/** What a tab's view tells the frame about its content. */
export interface TabHooks {
  /** The terminal's busy state, read by the close confirmation. */
  readonly busy?: () => BusyState;
  /** Unsaved changes (theme and diff tabs, the settings page). */
  readonly unsaved?: () => boolean;
  /** A batch job is running; closing activates the tab and calls `askStop`. */
  readonly runningJob?: () => boolean;
  readonly askStop?: () => void;
  /** A snapshot of the terminal screen for a move to another window; null while it cannot give one. */
  readonly snapshot?: () => Promise<{ snapshot: string; lastSeq: number; size: { cols: number; rows: number } } | null>;
  /** The move that took the snapshot did not happen: the tab carries on here. */
  readonly moveFailed?: () => void;
  /** The terminal's prompt line, for reading its folder; null when there is none (the alternate screen). */
  readonly promptLine?: () => string | null;
}

const tabHooks = registry<string, TabHooks>();
export const registerTabHooks = (tabId: string, hooks: TabHooks) => tabHooks.set(tabId, hooks);
export const hooksOf = (tabId: string) => tabHooks.get(tabId);

/**
 * Actions that belong to other areas' views (the server editor, the backup
 * dialogs, the About dialog ...), run by commands and menus of the frame.
 */
export type ActionHandler = (...args: unknown[]) => unknown;
const actions = registry<string, ActionHandler>();
export const registerAction = (id: string, handler: ActionHandler) => actions.set(id, handler);
export const actionHandler = (id: string) => actions.get(id);
export const onActionsChange = actions.onChange;

/** Small parts of the frame that other areas provide (the MCP request badge of the title bar, the server editor, the vault's dialogs, the About dialog). */
export type FrameSlot = "titleBarBadge" | "serverEditor" | "vault" | "about" | "catalogue" | "authNotices" | "prompts" | "transfers" | "edit" | "serial" | "updateBanner" | "externalViewer" | "localShell" | "knownHosts" | "extpm" | "backup";
const slots = registry<FrameSlot, ComponentType>();
export const registerFrameSlot = (slot: FrameSlot, component: ComponentType) => slots.set(slot, component);
export const frameSlot = (slot: FrameSlot) => slots.get(slot);
export const onFrameSlotsChange = slots.onChange;

/** A banner above the tab panes (the administrator policy, log write errors); banners show in rising `order`. */
const banners = registry<string, StatusItem>();
export const registerBanner = (id: string, banner: StatusItem) => banners.set(id, banner);
export const onBannersChange = banners.onChange;
export const bannersVersion = banners.version;
export const bannerList = (): [string, StatusItem][] => banners.entries().sort(([, a], [, b]) => a.order - b.order);

/** An item of the window's status bar; items show in rising `order`. */
export interface StatusItem {
  readonly order: number;
  readonly component: ComponentType;
}
const statusItems = registry<string, StatusItem>();
export const registerStatusItem = (id: string, item: StatusItem) => statusItems.set(id, item);
export const onStatusItemsChange = statusItems.onChange;
export const statusItemsVersion = statusItems.version;
export const statusItemList = (): [string, StatusItem][] => statusItems.entries().sort(([, a], [, b]) => a.order - b.order);

/** A dot on the settings entry of the activity rail; "warning" outranks "accent". */
export type SettingsDotTone = "warning" | "accent";
const settingsDots = registry<string, SettingsDotTone>();
export const registerSettingsDot = (id: string, tone: SettingsDotTone) => settingsDots.set(id, tone);
export const onSettingsDotsChange = settingsDots.onChange;
export const settingsDotsVersion = settingsDots.version;
export function settingsDot(): SettingsDotTone | null {
  const tones = settingsDots.entries().map(([, tone]) => tone);
  return tones.includes("warning") ? "warning" : tones.includes("accent") ? "accent" : null;
}
