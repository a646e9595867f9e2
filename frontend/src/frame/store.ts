import { applySettingsLanguage, currentLanguage, loadAllLanguages, onLanguageChange, translate, translateIn } from "../i18n";
import { runCommand } from "../commands/registry";
import type { Facade } from "../ipc/facade";
import { displayError, isNotImplemented, windowLabel } from "../ipc/request";
import {
  activateTab, activeTab, addTab, closeTabs, duplicateNumbers, EMPTY_LAYOUT, findTab, focusPane, isSplit, moveTab,
  moveToOtherPane, paneOf, paneTabs, shownTitle, splitTab, unsplit, canSplit, hasRoomToSplit,
  type PaneLayout, type SplitSide,
} from "../panes/layout";
import {
  closeAsks, mergeSummaries, readReplies, summarize, type CloseSummary, type TransferEntry,
} from "../close/summary";
import type { CloseDialogState } from "../close/CloseDialog";
import { matchingServer, parseQuickAddress, quickServerName, type QuickAddress } from "../palette/quickAddress";
import { readPlatform, type Platform } from "../settings/platform";
import { section, withMember, type PolicySnapshot, type Settings } from "../settings/edit";
import type { SettingsTarget } from "../settings/settingsIndex";
import { readFlag, readText, StorageKeys, writeFlag, writeText } from "../storage/local";
import { claimToken, moveRefusal, orphanTabs, readClaim, tabDescriptor, tabFromClaim } from "../tabs/moves";
import { isLive, type PaneId, type TabKind, type TabRecord } from "../tabs/tab";
import { askBoot, askLive, takeEarlyBoot, type BootAnswers, type BootRequests, type StateEvent } from "./boot";
import { EMPTY_TREE, QUICK_CONNECT_ROLE, readTree, serverProtocol, type CatalogueServer, type ServerTree } from "./catalogue";
import { actionHandler, hooksOf } from "./registrations";
import type { SidebarView } from "./sidebar";
import type { Theme } from "../theme/keys";
import { windowTitle } from "./windowTitle";
import { effectiveSize, MIN_WINDOW, readZoom, stepZoom } from "./zoom";

export interface WindowInfo {
  /** "tabs" for a window opened by moving tabs out; anything else is a full window. */
  readonly kind: "full" | "tabs";
  readonly titleBar: "os" | "overlay" | "custom";
  readonly platform?: Platform;
  readonly maximized: boolean;
}

export interface WindowEntry {
  readonly label: string;
  readonly title: string;
  readonly focused: boolean;
  readonly kind: string;
}

export type ToastRequest = {
  tone: "info" | "success" | "warn" | "error"; text: string; id?: string; duration?: number;
  action?: { label: string; run: () => void };
};

/** One entry of the window's list of terminal notices, newest first. */
export interface NotificationEntry {
  readonly id: number;
  /** Milliseconds since the epoch. */
  readonly at: number;
  readonly tabId: string;
  /** The tab's display title when the notice came. */
  readonly tab: string;
  readonly kind: string;
  readonly failed: boolean;
}

export type Modal =
  | { readonly type: "confirm"; readonly title: string; readonly body?: string; readonly buttons: readonly { id: string; label: string; style?: "default" | "primary" | "danger" }[]; readonly resolve: (id: string | null) => void }
  | { readonly type: "prompt"; readonly title: string; readonly label: string; readonly detail?: string; readonly initial: string; readonly resolve: (value: string | null) => void }
  | { readonly type: "close"; readonly state: CloseDialogState; readonly resolve: (answer: "confirm" | "cancel" | "move", never: boolean) => void };

export interface FrameState {
  readonly info: WindowInfo;
  readonly appInfo: Readonly<Record<string, unknown>> | null;
  readonly tree: ServerTree;
  readonly settings: Settings | null;
  readonly userThemes: readonly unknown[];
  /** The theme editor's working theme while its tab is visible; it comes before the chosen theme. */
  readonly themePreview: Theme | null;
  readonly vault: unknown;
  /** Whether the system has a local shell, as the start found. */
  readonly hasLocalShells: boolean;
  /** Grows when a connection saved a password, so open views reload the vault's accounts. */
  readonly vaultVersion: number;
  readonly policy: PolicySnapshot | null;
  readonly bookmarks: readonly Readonly<Record<string, unknown>>[];
  readonly layout: PaneLayout;
  readonly windows: readonly WindowEntry[];
  /** Quick-connect servers kept out of the catalogue view until one of their tabs connects. */
  readonly pending: ReadonlySet<string>;
  readonly settingsPage: { readonly target?: SettingsTarget; readonly seq: number } | null;
  /** The settings page's unsaved copy while it has one; the window previews its look. */
  readonly settingsDraft: Settings | null;
  readonly paletteOpen: boolean;
  readonly modal: Modal | null;
  /** The sidebar's view, or null while it is collapsed. */
  readonly sidebar: SidebarView | null;
  /** The zoom level shown for a moment after it changed. */
  readonly zoomFlash: number | null;
  /** Tabs that just arrived from another window. */
  readonly arrived: ReadonlySet<string>;
  /** A pane whose content should take the keyboard focus (after a split, an opened or a closed tab): `tab` is its active tab then. */
  readonly focusRequest: { readonly pane: PaneId; readonly tab: string | null; readonly seq: number } | null;
  /** The terminal notices the user has not seen in their tab, newest first. */
  readonly notifications: readonly NotificationEntry[];
}

const DEFAULT_INFO: WindowInfo = { kind: "full", titleBar: "os", maximized: false };

/** Default titles of the tab kinds that have one. */
export const DEFAULT_TITLE_KEYS: Partial<Record<TabKind, string>> = {
  logs: "shell.app.logsTabTitle",
  batch: "shell.app.batchTabTitle",
  help: "shell.app.helpTabTitle",
  theme: "shell.app.themeTabTitle",
  compare: "shell.app.compareTabTitle",
};

/** The title a tab gets when it opens, in a language; null for tabs named after their server or file. */
export function defaultTitleIn(tab: TabRecord, language: string): string | null {
  const key = DEFAULT_TITLE_KEYS[tab.kind];
  if (key) return translateIn(language, key);
  if (tab.kind === "terminal" && tab.transport === "localshell" && tab.serverId === "") return translateIn(language, "shell.app.localShellTitle");
  if (tab.kind === "player") {
    const serverName = (tab.playInfo as { serverName?: unknown } | undefined)?.serverName;
    return translateIn(language, "shell.app.playerTabTitle", { serverName: typeof serverName === "string" ? serverName : "" });
  }
  return null;
}

export type SingletonKind = "settings" | "theme" | "logs";
export type CloseMode = "others" | "right" | "pane" | "all" | "window";

const ARRIVAL_HIGHLIGHT_MS = 1300;
const POLICY_POLL_MS = 3000;
const ZOOM_FLASH_MS = 1000;
const LAYOUT_SAVE_DELAY_MS = 250;
const NOTICE_REPEAT_MS = 1000;
const OS_NOTICE_INTERVAL_MS = 10000;
const NOTICE_KINDS = new Set(["osc9", "osc99", "osc777", "bell", "longdone", "longfail"]);
const OSC_KINDS = new Set(["osc9", "osc99", "osc777"]);
const NOTIFICATION_LIST_MAX = 50;

function newId(): string {
  return typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `tab-${Math.random().toString(16).slice(2)}-${Date.now().toString(16)}`;
}

function readInfo(value: unknown): WindowInfo {
  if (typeof value !== "object" || value === null) return DEFAULT_INFO;
  const v = value as Record<string, unknown>;
  const titleBar = v.titleBar === "custom" || v.titleBar === "overlay" ? v.titleBar : "os";
  const platform = readPlatform(v.platform);
  return { kind: v.kind === "tabs" ? "tabs" : "full", titleBar, ...(platform ? { platform } : {}), maximized: v.maximized === true };
}

/** Whether a "localpty:shells" answer lists a shell. */
export function hasShells(answer: unknown): boolean {
  const shells = (answer as { shells?: unknown } | null)?.shells;
  return Array.isArray(shells) && shells.length > 0;
}

function readWindows(value: unknown): WindowEntry[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((w) => typeof w === "object" && w !== null && typeof (w as WindowEntry).label === "string")
    .map((w) => {
      const e = w as Record<string, unknown>;
      return { label: e.label as string, title: typeof e.title === "string" ? e.title : "", focused: e.focused === true, kind: typeof e.kind === "string" ? e.kind : "full" };
    });
}

/**
 * The window frame's state and operations: the shared data the views need,
 * the window's tabs in their panes, and the steps of opening, closing, moving
 * and confirming. The view layer renders the state and calls the operations.
 */
export class FrameStore {
  private state: FrameState = {
    info: DEFAULT_INFO,
    appInfo: null,
    tree: EMPTY_TREE,
    settings: null,
    userThemes: [],
    themePreview: null,
    vault: null,
    hasLocalShells: false,
    vaultVersion: 0,
    policy: null,
    bookmarks: [],
    layout: EMPTY_LAYOUT,
    windows: [],
    pending: new Set(),
    settingsPage: null,
    settingsDraft: null,
    paletteOpen: false,
    modal: null,
    sidebar: "sessions",
    zoomFlash: null,
    arrived: new Set(),
    focusRequest: null,
    notifications: [],
  };
  private readonly listeners = new Set<() => void>();
  private readonly disposers: (() => void)[] = [];
  private policyPoll: ReturnType<typeof setInterval> | null = null;
  private policyMissing = false;
  private toaster: (toast: ToastRequest) => void = () => undefined;
  private sentTitle = "";
  private singletonsHeld = new Set<SingletonKind>();
  private policyText = "";
  private readonly moving = new Set<string>();
  private readonly handedOver = new Set<string>();
  private readonly failedNoticeShown = new Set<string>();
  private readonly lastNotice = new Map<string, number>();
  private readonly lastOsNotice = new Map<string, number>();
  private notificationSeq = 0;
  private navigateSeq = 0;
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly unsavedUi = new Map<string, unknown>();
  private settingsSeq = 0;
  private booted = false;
  /** The page's early start requests, taken when the store is made. */
  private boot: BootRequests | null;
  /** Whether the state was made from the boot's answers already. */
  private adopted = false;

  constructor(readonly api: Facade | undefined, private readonly win: Window = window) {
    this.boot = api ? takeEarlyBoot(api) : null;
    // Answers already in go into the state the first render shows.
    const answers = this.boot?.settledAnswers();
    if (answers) {
      this.adoptAnswers(answers);
      this.adopted = true;
    }
  }

  // ---- state plumbing ----

  getState = (): FrameState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  setToaster(toaster: (toast: ToastRequest) => void): void {
    this.toaster = toaster;
  }

  toast(toast: ToastRequest): void {
    this.toaster(toast);
  }

  private set(patch: Partial<FrameState>): void {
    const before = this.state;
    this.state = { ...before, ...patch };
    if (patch.layout && patch.layout !== before.layout) this.layoutChanged(before.layout);
    if (patch.tree && patch.tree !== before.tree) this.treeChanged();
    this.syncSingletons();
    for (const listener of [...this.listeners]) listener();
  }

  private later(key: string, ms: number, run: () => void): void {
    const old = this.timers.get(key);
    if (old !== undefined) clearTimeout(old);
    this.timers.set(key, setTimeout(() => {
      this.timers.delete(key);
      run();
    }, ms));
  }

  dispose(): void {
    for (const d of this.disposers.splice(0)) d();
    for (const t of this.timers.values()) clearTimeout(t);
    this.timers.clear();
  }

  get mac(): boolean {
    return this.state.info.platform === "darwin";
  }

  get isTabWindow(): boolean {
    return this.state.info.kind === "tabs";
  }

  server(id: string): CatalogueServer | undefined {
    return this.state.tree.servers.find((s) => s.id === id);
  }

  // ---- start ----

  /** The frame's start: window facts, a claimed or re-adopted tab, the shared data and the events. */
  async start(): Promise<void> {
    const api = this.api;
    this.disposers.push(onLanguageChange((code) => this.languageChanged(code)));
    if (!api) return;
    this.listen(api);
    // A view layer that mounts twice subscribes again, but the start itself runs once.
    if (this.booted) return;
    this.booted = true;
    const boot = this.boot ?? askBoot(api, this.win, false);
    this.boot = null;
    const loaded = this.loadShared(boot);
    await this.adoptTabs(api, boot, loaded);
    void api.windows.list().then((w) => this.set({ windows: readWindows(w) }), () => undefined);
    void api.bookmarks.list().then((b) => Array.isArray(b) && this.set({ bookmarks: b.filter((e) => typeof e === "object" && e !== null) }), () => undefined);
    this.refreshPolicy();
    this.policyPoll = setInterval(() => this.refreshPolicy(), POLICY_POLL_MS);
    const onFocus = () => {
      this.refreshPolicy();
      this.clearVisibleAttention();
    };
    this.win.addEventListener("focus", onFocus);
    this.disposers.push(() => this.stopPolicyPoll(), () => this.win.removeEventListener("focus", onFocus));
  }

  /** Takes the start's answers (unless the store was made with them), then the state events that outdated them. */
  private async loadShared(boot: BootRequests): Promise<void> {
    const answers = await boot.answered;
    if (!this.adopted) this.adoptAnswers(answers);
    this.adopted = true;
    this.applyUnseen(boot, ["maximized", "kind", "tree", "settings", "vault"]);
    boot.stopWatching();
    this.renamedNotice(this.state.appInfo);
    const failure = [answers.tree, answers.settings, answers.vault].find((r) => r.status === "rejected");
    if (failure) this.toast({ tone: "error", text: displayError((failure as PromiseRejectedResult).reason) });
  }

  private adoptAnswers({ info, appInfo, tree, settings, userThemes, vault, shells }: BootAnswers): void {
    const facts = appInfo.status === "fulfilled" && typeof appInfo.value === "object" && appInfo.value !== null
      ? (appInfo.value as Record<string, unknown>)
      : null;
    const themeList = userThemes.status === "fulfilled" ? userThemes.value : [];
    this.set({
      info: info.status === "fulfilled" ? readInfo(info.value) : DEFAULT_INFO,
      appInfo: facts,
      ...(tree.status === "fulfilled" ? { tree: readTree(tree.value) } : {}),
      ...(Array.isArray(themeList) ? { userThemes: themeList } : {}),
      ...(vault.status === "fulfilled" ? { vault: vault.value } : {}),
      hasLocalShells: shells.status === "fulfilled" && hasShells(shells.value),
    });
    if (settings.status === "fulfilled") this.settingsArrived(settings.value);
  }

  private applyUnseen(boot: BootRequests, events: readonly StateEvent[]): void {
    for (const event of events) {
      const seen = boot.unseen(event);
      if (seen) this.onState[event](seen.payload);
    }
  }

  /** What each state event changes, whether it came live or before the frame listened. */
  private readonly onState: Readonly<Record<StateEvent, (payload: unknown) => void>> = {
    tree: (tree) => this.set({ tree: readTree(tree) }),
    settings: (settings) => this.settingsArrived(settings),
    vault: (status) => this.set({ vault: status }),
    maximized: (flag) => this.set({ info: { ...this.state.info, maximized: flag === true } }),
    kind: (kind) => this.set({ info: { ...this.state.info, kind: kind === "tabs" ? "tabs" : "full" } }),
  };

  private listen(api: Facade): void {
    this.disposers.push(
      api.servers.onChanged(this.onState.tree),
      api.settings.onChanged(this.onState.settings),
      api.vault.onStatus(this.onState.vault),
      api.win.onMaximized(this.onState.maximized),
      api.win.onKind(this.onState.kind),
      api.windows.onChanged((list: unknown) => this.set({ windows: readWindows(list) })),
      api.windows.onSingletonFocus((kind: unknown) => this.focusOwnSingleton(kind)),
      api.windows.onRunCommand((command: unknown) => {
        if (!this.isTabWindow && typeof command === "string" && command !== "") void runCommand(command);
      }),
      api.win.onMenuCommand((command: unknown) => {
        if (typeof command === "string") void runCommand(command);
      }),
      api.tabs.onIncoming((token: unknown, x: unknown) => void this.claim(token, x)),
      api.app.onCloseSummary((id: unknown) => void this.replySummary(id)),
      api.app.onCloseRequested((request: unknown) => void this.closeRequested(request)),
    );
  }

  /** The settings document the back end stored (after a save). */
  acceptSettings(value: unknown): void {
    this.settingsArrived(value);
    // A save may be answered under locks the copy does not know yet.
    this.refreshPolicy();
  }

  /** The stored user themes as "themes:list" answered them. */
  acceptUserThemes(list: unknown): void {
    if (Array.isArray(list)) this.set({ userThemes: list });
  }

  setThemePreview(theme: Theme | null): void {
    if (theme !== this.state.themePreview) this.set({ themePreview: theme });
  }

  /** A vault status a view received (unlock, lock, reset ...). */
  acceptVault(status: unknown): void {
    this.set({ vault: status });
  }

  /** A password was saved outside the vault's own views. */
  bumpVaultVersion(): void {
    this.set({ vaultVersion: this.state.vaultVersion + 1 });
  }

  /** The catalogue tree answered to a change this window made. */
  acceptTree(value: unknown): void {
    this.set({ tree: readTree(value) });
  }

  /** The window's path favourites, as a bookmark channel answered them. */
  acceptBookmarks(list: readonly Readonly<Record<string, unknown>>[]): void {
    this.set({ bookmarks: list });
  }

  private settingsArrived(value: unknown): void {
    if (typeof value !== "object" || value === null) return;
    const settings = value as Settings;
    const first = this.state.settings === null;
    this.set({ settings, ...(first && section(settings, "ui").sidebarCollapsed === true ? { sidebar: null } : {}) });
    const system = this.state.appInfo?.systemLanguage;
    applySettingsLanguage(section(settings, "ui").language, system);
  }

  private refreshPolicy(): void {
    if (this.policyMissing) return;
    this.api?.policy.get().then((policy) => {
      const text = JSON.stringify(policy);
      if (text === this.policyText) return;
      this.policyText = text;
      this.set({ policy: typeof policy === "object" && policy !== null ? (policy as PolicySnapshot) : null });
    }, (error: unknown) => {
      // Until the next answer every view falls back to its defaults.
      this.policyText = "";
      this.set({ policy: null });
      // A back end without the channel will not gain it while it runs.
      if (!isNotImplemented(error)) return;
      this.policyMissing = true;
      this.stopPolicyPoll();
    });
  }

  private stopPolicyPoll(): void {
    if (this.policyPoll !== null) clearInterval(this.policyPoll);
    this.policyPoll = null;
  }

  // ---- moved and orphaned tabs ----

  /** The pane a tab arriving from another window joins, by the client x of its drop. */
  placementPane(x: unknown): PaneId {
    return isSplit(this.state.layout) && typeof x === "number" && x >= this.rightPaneLeft() ? "right" : "left";
  }

  /** The left edge of the right pane in client pixels; the frame's view reports it. */
  rightPaneLeft: () => number = () => Number.POSITIVE_INFINITY;

  /** A moved tab from the page address, or else the sessions orphaned by a reload, named after the catalogue. */
  private async adoptTabs(api: Facade, boot: BootRequests, loaded: Promise<void>): Promise<void> {
    const token = claimToken(this.win.location.search);
    if (token !== null) {
      const url = new URL(this.win.location.href);
      url.searchParams.delete("claim");
      try {
        this.win.history.replaceState(this.win.history.state, "", url.toString());
      } catch {
        // The address keeps the token; it is used once anyway.
      }
      await loaded;
      await this.claim(token, null);
      return;
    }
    const label = windowLabel();
    const [ssh, serial, remote] = await (boot.live ?? askLive(api));
    await loaded;
    const name = (id: string) => this.server(id)?.name;
    const found = [
      ...orphanTabs(ssh, label, "ssh", newId, name),
      ...orphanTabs(serial, label, "serial", newId, name),
      ...orphanTabs(remote, label, "remote", newId, name),
    ];
    let layout = this.state.layout;
    for (const tab of found) layout = addTab(layout, tab, "left", null);
    if (found.length > 0) {
      this.set({ layout });
      this.toast({ tone: "info", text: translate("tabs.windowModel.orphanNotice", { n: found.length }) });
    }
  }

  /** Takes over a tab moved here from another window. */
  async claim(token: unknown, x: unknown): Promise<void> {
    if (!this.api || typeof token !== "string") return;
    const answer = readClaim(await this.api.tabs.claim(token).catch(() => null));
    if (!answer) return;
    const tab = tabFromClaim(answer, newId());
    const at = x ?? answer.clientX;
    this.set({ layout: addTab(this.state.layout, tab, this.placementPane(at), null), arrived: new Set([...this.state.arrived, tab.id]) });
    this.later(`arrived:${tab.id}`, ARRIVAL_HIGHLIGHT_MS, () => {
      const arrived = new Set(this.state.arrived);
      arrived.delete(tab.id);
      this.set({ arrived });
    });
  }

  // ---- layout bookkeeping ----

  private layoutChanged(before: PaneLayout): void {
    const title = windowTitle(this.state.layout);
    if (title !== this.sentTitle) {
      this.sentTitle = title;
      this.api?.win.setTitle(title);
    }
    this.clearVisibleAttention();
    this.trackPendingServers(before);
    this.autoOpenFiles(before);
  }

  /** After the first SSH connection of a full window the sidebar shows the files once, unless turned off. */
  private autoOpenFiles(before: PaneLayout): void {
    if (this.isTabWindow || readFlag(StorageKeys.sftpAutoOpenSwitched)) return;
    if (section(this.state.settings, "ui").sftpAutoOpen === false) return;
    const connectedNow = this.state.layout.tabs.some(
      (t) => t.kind === "terminal" && !t.transport && t.state === "connected" &&
        !before.tabs.some((b) => b.id === t.id && b.state === "connected"),
    );
    if (!connectedNow) return;
    writeFlag(StorageKeys.sftpAutoOpenSwitched, true);
    this.selectSidebar("files");
  }

  /** Once, for 5 seconds: the data folder moved when the product was renamed. */
  private renamedNotice(appInfo: Readonly<Record<string, unknown>> | null): void {
    const from = appInfo?.renamedFrom;
    if (typeof from !== "string" || readFlag(StorageKeys.renamedNoticeSeen)) return;
    writeFlag(StorageKeys.renamedNoticeSeen, true);
    const dir = typeof appInfo?.dataDir === "string" ? appInfo.dataDir : "";
    this.toast({ tone: "info", text: translate("shell.app.dataFolderRenamed", { from, dir }), duration: 5000 });
  }

  private treeChanged(): void {
    const layout = this.state.layout;
    let changed = false;
    const tabs = layout.tabs.map((t) => {
      if (t.customTitle || !t.serverId || (t.kind !== "terminal" && t.kind !== "sftp" && t.kind !== "remote")) return t;
      const name = this.server(t.serverId)?.name;
      if (!name || name === t.title) return t;
      changed = true;
      return { ...t, title: name };
    });
    if (changed) this.set({ layout: { ...layout, tabs } });
  }

  private languageChanged(code: string): void {
    const previous = this.previousLanguage;
    this.previousLanguage = code;
    if (previous === code) return;
    const layout = this.state.layout;
    let changed = false;
    const tabs = layout.tabs.map((t) => {
      const own = defaultTitleIn(t, code);
      if (own === null || t.customTitle || own === t.title || t.title !== defaultTitleIn(t, previous)) return t;
      changed = true;
      return { ...t, title: own };
    });
    if (changed) this.set({ layout: { ...layout, tabs } });
  }

  private previousLanguage = currentLanguage();

  private syncSingletons(): void {
    const held = new Set<SingletonKind>();
    if (this.state.settingsPage) held.add("settings");
    if (this.state.layout.tabs.some((t) => t.kind === "theme")) held.add("theme");
    if (this.state.layout.tabs.some((t) => t.kind === "logs")) held.add("logs");
    for (const kind of ["settings", "theme", "logs"] as const) {
      if (held.has(kind) !== this.singletonsHeld.has(kind)) this.api?.windows.singleton(kind, held.has(kind));
    }
    this.singletonsHeld = held;
  }

  // ---- tabs ----

  /** Replaces the layout through one of the pane operations. */
  update(change: (layout: PaneLayout) => PaneLayout): void {
    const layout = change(this.state.layout);
    if (layout !== this.state.layout) this.set({ layout });
  }

  /** A view changes members of its tab. */
  updateTab(id: string, patch: Partial<TabRecord>): void {
    this.update((l) => (findTab(l, id) ? { ...l, tabs: l.tabs.map((t) => (t.id === id ? { ...t, ...patch } : t)) } : l));
  }

  activate(id: string | null): void {
    this.update((l) => activateTab(l, id));
  }

  focusPane(pane: PaneId): void {
    this.update((l) => focusPane(l, pane));
  }

  private add(tab: Omit<TabRecord, "id"> & { id?: string }, pane?: PaneId, after: string | null = null): string {
    const record = { ...tab, id: tab.id ?? newId() } as TabRecord;
    this.update((l) => addTab(l, record, pane ?? l.focused, after));
    this.requestPaneFocus();
    return record.id;
  }

  /** Opens a catalogue server by its protocol. */
  openServer(serverId: string): string | null {
    const server = this.server(serverId);
    if (!server) return null;
    const protocol = serverProtocol(server);
    const title = server.name || server.host || serverId;
    if (protocol === "rdp" || protocol === "vnc") {
      return this.add({ kind: "remote", serverId, title, state: "connecting", ...(protocol === "rdp" ? { protocol: "rdp" } : {}) });
    }
    if (protocol === "serial") {
      const live = this.state.layout.tabs.find((t) => t.transport === "serial" && t.serverId === serverId && isLive(t));
      if (live) {
        this.activate(live.id);
        return live.id;
      }
      return this.add({ kind: "terminal", serverId, title, state: "connecting", transport: "serial" });
    }
    if (protocol === "local") {
      return this.add({ kind: "terminal", serverId, title, state: "connecting", transport: "localshell", localShell: { ...server.local } });
    }
    return this.add({ kind: "terminal", serverId, title, state: "connecting" });
  }

  /**
   * Connects a server its editor just saved: a terminal tab of it whose
   * connection failed is tried again, under the saved name, in place of a
   * second tab beside it.
   */
  connectSaved(serverId: string): string | null {
    const failed = this.state.layout.tabs.find((t) => t.kind === "terminal" && t.serverId === serverId && t.state === "error");
    const server = this.server(serverId);
    if (!failed || !server) return this.openServer(serverId);
    const title = failed.customTitle ? failed.title : server.name || server.host || serverId;
    this.updateTab(failed.id, { title, reconnectKey: (failed.reconnectKey ?? 0) + 1 });
    this.activate(failed.id);
    this.requestPaneFocus();
    return failed.id;
  }

  openLocalShell(shell?: string, cwd?: string): string {
    return this.add({
      kind: "terminal", serverId: "", title: translate("shell.app.localShellTitle"), state: "connecting", transport: "localshell",
      localShell: { ...(shell ? { shell } : {}), ...(cwd ? { cwd } : {}) },
    });
  }

  openQuickSerial(port: string, baud: number): string {
    const live = this.state.layout.tabs.find((t) => t.transport === "serial" && !t.serverId && t.serial?.port === port && isLive(t));
    if (live) {
      this.activate(live.id);
      return live.id;
    }
    return this.add({ kind: "terminal", serverId: "", title: `${port} (${baud})`, state: "connecting", transport: "serial", serial: { port, baud } });
  }

  /** An AI tool tab for a started tool: `fields` are its "cli", "ptyId", "cliCwd", "cliAttached" and "cliNote". */
  openCliTab(fields: Readonly<Record<string, unknown>>, title: string): string {
    return this.add({ ...fields, kind: "terminal", serverId: "", title, customTitle: true, state: "connecting", transport: "localpty" });
  }

  /** A file browser for an SSH server with a connected terminal. */
  openSftp(serverId: string, paths: { local?: string; remote?: string } = {}): string | null {
    const server = this.server(serverId);
    if (server && serverProtocol(server) === "serial") {
      this.toast({ tone: "warn", text: translate("shell.app.noSftpSerial") });
      return null;
    }
    const terminal = this.state.layout.tabs.find((t) => t.kind === "terminal" && !t.transport && t.serverId === serverId && t.state === "connected");
    if (!server || serverProtocol(server) !== "ssh" || !terminal) {
      this.toast({ tone: "warn", text: translate("shell.app.needSsh") });
      return null;
    }
    const existing = this.state.layout.tabs.find((t) => t.kind === "sftp" && t.serverId === serverId);
    if (existing) {
      // The open view goes to the folders asked for; a new nonce makes it go again on the same request.
      const navigate = paths.local || paths.remote
        ? { request: { kind: "navigate", nonce: ++this.navigateSeq, ...(paths.local ? { localPath: paths.local } : {}), ...(paths.remote ? { remotePath: paths.remote } : {}) } }
        : {};
      this.updateTab(existing.id, { startPaths: { ...existing.startPaths, ...paths }, ...navigate });
      this.activate(existing.id);
      return existing.id;
    }
    const remote = paths.remote ?? terminal.cwd ?? terminal.shellCwd;
    return this.add({
      kind: "sftp", serverId, title: server.name || server.host, state: "connecting",
      startPaths: { ...(paths.local ? { local: paths.local } : {}), ...(remote ? { remote } : {}) },
    });
  }

  /**
   * A terminal tab that opens a server's file in vim: a duplicate of a
   * connected terminal of the server when there is one, else its own connection.
   */
  openVim(serverId: string, path: string): string | null {
    const server = this.server(serverId);
    if (!server || serverProtocol(server) !== "ssh") return null;
    const source = this.state.layout.tabs.find((t) =>
      t.kind === "terminal" && !t.transport && t.serverId === serverId && t.state === "connected" && typeof t.sessionId === "string");
    const terminal = section(this.state.settings, "terminal");
    const name = path.split("/").filter((p) => p !== "").pop() ?? path;
    return this.add({
      kind: "terminal", serverId, title: `vim: ${name}`, customTitle: true, state: "connecting", vimPath: path,
      ...(source ? { duplicateOf: source.sessionId, ...(terminal.duplicateMode === "shared" ? { duplicateShared: true } : {}) } : {}),
    });
  }

  openCompare(compare: unknown): string {
    return this.add({ kind: "compare", serverId: "", title: translate("shell.app.compareTabTitle"), state: "connected", compare });
  }

  openDiff(diff: { left?: unknown; right?: unknown }, title: string): string {
    return this.add({ kind: "diff", serverId: "", title, customTitle: true, state: "connected", diff });
  }

  openHelp(): string {
    const help = this.state.layout.tabs.find((t) => t.kind === "help");
    if (help) {
      this.activate(help.id);
      return help.id;
    }
    return this.add({ kind: "help", serverId: "", title: translate("shell.app.helpTabTitle"), state: "connected" });
  }

  /** The batch tab, with servers added to its draft; `fresh` asks for a new tab. */
  openBatch(serverIds: readonly string[] = [], fresh = false): string {
    const batch = fresh ? undefined : this.state.layout.tabs.find((t) => t.kind === "batch");
    if (batch) {
      if (serverIds.length > 0) {
        const draft = (batch.batch?.draft ?? {}) as { servers?: string[] };
        const servers = [...new Set([...(draft.servers ?? []), ...serverIds])];
        this.updateTab(batch.id, { batch: { ...batch.batch, draft: { ...draft, servers } } });
      }
      this.activate(batch.id);
      return batch.id;
    }
    return this.add({
      kind: "batch", serverId: "", title: translate("shell.app.batchTabTitle"), state: "connected",
      batch: { jobId: null, draft: { servers: [...new Set(serverIds)] } },
    });
  }

  /** The one import tab: a new request replaces the open one's and focuses it. */
  openImport(importReq: unknown, title: string): string {
    const existing = this.state.layout.tabs.find((t) => t.kind === "import");
    if (existing) {
      this.updateTab(existing.id, { importReq, title });
      this.activate(existing.id);
      return existing.id;
    }
    return this.add({ kind: "import", serverId: "", title, customTitle: true, state: "connected", importReq });
  }

  /** A recording's playback; the same file again passes the new request to its tab. */
  openPlayer(playInfo: { file: string; serverName?: string; [member: string]: unknown }): string {
    const existing = this.state.layout.tabs.find((t) => t.kind === "player" && (t.playInfo as { file?: string } | undefined)?.file === playInfo.file);
    if (existing) {
      this.updateTab(existing.id, { playInfo });
      this.activate(existing.id);
      return existing.id;
    }
    return this.add({
      kind: "player", serverId: "", title: translate("shell.app.playerTabTitle", { serverName: playInfo.serverName ?? "" }),
      state: "connected", playInfo,
    });
  }

  /** Where a singleton kind is open: "self", "other" (that window was raised) or "none". */
  private async singletonOwner(kind: SingletonKind): Promise<"self" | "other" | "none"> {
    if (!this.api) return "none";
    const owner = await this.api.windows.focusSingleton(kind).catch(() => null);
    if (typeof owner !== "string") return "none";
    return owner === windowLabel() ? "self" : "other";
  }

  async openSingletonTab(kind: "theme" | "logs"): Promise<string | null> {
    const own = this.state.layout.tabs.find((t) => t.kind === kind);
    if (own) {
      this.activate(own.id);
      return own.id;
    }
    if ((await this.singletonOwner(kind)) === "other") return null;
    const appeared = this.state.layout.tabs.find((t) => t.kind === kind);
    if (appeared) {
      this.activate(appeared.id);
      return appeared.id;
    }
    return this.add({ kind, serverId: "", title: translate(DEFAULT_TITLE_KEYS[kind]!), state: "connected" });
  }

  private focusOwnSingleton(kind: unknown): void {
    if (kind === "settings") {
      if (this.state.settingsPage) this.set({ settingsPage: { ...this.state.settingsPage } });
      return;
    }
    const tab = this.state.layout.tabs.find((t) => t.kind === kind);
    if (tab) this.activate(tab.id);
  }

  async openSettings(target?: SettingsTarget): Promise<void> {
    if (this.state.settingsPage) {
      if (target) this.set({ settingsPage: { target, seq: ++this.settingsSeq } });
      return;
    }
    if ((await this.singletonOwner("settings")) === "other") return;
    this.set({ settingsPage: { ...(target ? { target } : {}), seq: ++this.settingsSeq } });
  }

  closeSettings(): void {
    this.set({ settingsPage: null, settingsDraft: null });
  }

  /** How the open settings page closes as its own close control does (asking about unsaved edits); it sets this while open. */
  settingsLeave: (() => Promise<boolean>) | null = null;

  /** Closes the settings page for a view that must be seen; false when the user chose to keep editing. */
  async leaveSettings(): Promise<boolean> {
    if (!this.state.settingsPage) return true;
    if (this.settingsLeave) return this.settingsLeave();
    this.closeSettings();
    return true;
  }

  setSettingsDraft(draft: Settings | null): void {
    if (draft !== this.state.settingsDraft) this.set({ settingsDraft: draft });
  }

  // ---- closing tabs ----

  private unsavedOf(tab: TabRecord): boolean {
    return (tab.kind === "theme" || tab.kind === "diff") && hooksOf(tab.id)?.unsaved?.() === true;
  }

  private runningJobOf(tab: TabRecord): boolean {
    return tab.kind === "batch" && hooksOf(tab.id)?.runningJob?.() === true;
  }

  /** Closes one tab with the checks its content needs. */
  async closeTab(id: string): Promise<void> {
    const tab = findTab(this.state.layout, id);
    if (!tab) return;
    if (this.unsavedOf(tab)) {
      const answer = await this.confirm(translate("shell.app.discardConfirm"), [
        { id: "cancel", label: translate("common.action.cancel") },
        { id: "discard", label: translate("shell.app.discard"), style: "danger" },
      ]);
      if (answer !== "discard") return;
    } else if (this.runningJobOf(tab)) {
      this.activate(tab.id);
      hooksOf(tab.id)?.askStop?.();
      return;
    }
    if ((tab.kind === "terminal" || tab.kind === "sftp") && isLive(tab)) {
      await this.closeWithConfirmation([id], 0);
      return;
    }
    this.removeTabs([id]);
  }

  /** Closes several tabs around a reference tab. */
  async closeMany(mode: CloseMode, refId: string | null): Promise<void> {
    const layout = this.state.layout;
    const ref = findTab(layout, refId ?? layout.active[layout.focused]);
    if (!ref && mode !== "window") return;
    const candidates = mode === "window" || !ref ? [...layout.tabs] : paneTabs(layout, paneOf(ref));
    let chosen: TabRecord[];
    if (mode === "others") chosen = candidates.filter((t) => t.id !== ref!.id);
    else if (mode === "right") chosen = candidates.slice(candidates.findIndex((t) => t.id === ref!.id) + 1);
    else chosen = candidates;
    const kept = chosen.filter((t) => this.unsavedOf(t) || this.runningJobOf(t));
    const rest = chosen.filter((t) => !kept.includes(t));
    if (rest.length === 0) {
      if (kept.length > 0) this.toast({ tone: "warn", text: translate("shell.app.unsavedTabsKept", { count: kept.length }) });
      return;
    }
    await this.closeWithConfirmation(rest.map((t) => t.id), kept.length);
  }

  private async transfers(): Promise<TransferEntry[]> {
    const list = await this.api?.transfers.list().catch(() => []);
    return Array.isArray(list) ? (list as TransferEntry[]) : [];
  }

  /** The summary of closing these tabs (or the whole window, without tabs being moved away). */
  async summaryOf(ids: readonly string[]): Promise<CloseSummary> {
    return summarize({
      tabs: this.state.layout.tabs,
      ids,
      transfers: await this.transfers(),
      server: (id) => this.server(id),
      busy: (tabId) => hooksOf(tabId)?.busy?.(),
    });
  }

  private async closeWithConfirmation(ids: readonly string[], kept: number): Promise<void> {
    const summary = await this.summaryOf(ids);
    const ui = section(this.state.settings, "ui");
    const finish = () => {
      this.removeTabs(ids);
      if (kept > 0) this.toast({ tone: "warn", text: translate("shell.app.unsavedTabsKept", { count: kept }) });
    };
    if (!closeAsks(summary, ui)) {
      finish();
      return;
    }
    const { answer, never } = await this.askClose({ kind: "tabs", summary, quit: false, offerMove: false });
    if (answer !== "confirm") return;
    if (never) await this.saveUi(summary.sessions.length === 1 ? "confirmCloseConnected" : "confirmCloseMany", false);
    finish();
  }

  /** Removes tabs without asking; their views end their sessions. A tab window left without tabs closes. */
  removeTabs(ids: readonly string[]): void {
    this.update((l) => closeTabs(l, ids));
    if (this.isTabWindow && this.state.layout.tabs.length === 0) this.api?.win.control("close");
    this.requestPaneFocus();
  }

  /** Whether a closed tab's sessions were handed to another window (its view must not end them). */
  wasHandedOver(tabId: string): boolean {
    return this.handedOver.has(tabId);
  }

  private askClose(state: CloseDialogState): Promise<{ answer: "confirm" | "cancel" | "move"; never: boolean }> {
    return new Promise((resolve) => {
      this.set({
        modal: {
          type: "close",
          state,
          resolve: (answer, never) => {
            this.set({ modal: null });
            resolve({ answer, never });
          },
        },
      });
    });
  }

  confirm(title: string, buttons: readonly { id: string; label: string; style?: "default" | "primary" | "danger" }[], body?: string): Promise<string | null> {
    return new Promise((resolve) => {
      this.set({
        modal: {
          type: "confirm", title, buttons, ...(body ? { body } : {}),
          resolve: (id) => {
            this.set({ modal: null });
            resolve(id);
          },
        },
      });
    });
  }

  prompt(title: string, label: string, initial: string, detail?: string): Promise<string | null> {
    return new Promise((resolve) => {
      this.set({
        modal: {
          type: "prompt", title, label, initial, ...(detail ? { detail } : {}),
          resolve: (value) => {
            this.set({ modal: null });
            resolve(value);
          },
        },
      });
    });
  }

  // ---- the close protocol's front-end side ----

  private async windowSummary(): Promise<CloseSummary> {
    return this.summaryOf(this.state.layout.tabs.filter((t) => !this.moving.has(t.id)).map((t) => t.id));
  }

  private async replySummary(id: unknown): Promise<void> {
    this.api?.app.closeSummaryReply(id, await this.windowSummary());
  }

  private otherWindows(): WindowEntry[] {
    const own = windowLabel();
    return this.state.windows.filter((w) => w.label !== own);
  }

  private async closeRequested(request: unknown): Promise<void> {
    const api = this.api;
    if (!api) return;
    const quit = typeof request === "object" && request !== null && (request as { quit?: unknown }).quit === true;
    const others = this.otherWindows();
    const tunnelList = await api.tunnels.list().catch(() => []);
    const open = (Array.isArray(tunnelList) ? tunnelList : []).filter(
      (t) => typeof t === "object" && t !== null && (t as { state?: unknown }).state !== "stopped",
    ) as { origin?: unknown }[];
    const tunnels = quit || others.length === 0 ? open.length : open.filter((t) => t.origin === "auto").length;
    let summary: CloseSummary = await this.windowSummary();
    if (tunnels > 0) summary = { ...summary, tunnels };
    if (quit) {
      api.app.closeAck();
      const replies = readReplies(await api.app.closeSummaries().catch(() => []));
      summary = mergeSummaries(summary, replies, (label) => this.state.windows.find((w) => w.label === label)?.title);
      if (summary.sessions.length === 0 && !summary.unanswered?.length && !summary.tunnels) {
        api.app.closeAnswer(true);
        return;
      }
    } else {
      if (summary.sessions.length === 0 && !summary.tunnels) {
        api.app.closeAnswer(true);
        return;
      }
      api.app.closeAck();
    }
    const { answer } = await this.askClose({ kind: "app", summary, quit, offerMove: !quit && others.length > 0 });
    if (answer === "confirm") {
      api.app.closeAnswer(true);
      return;
    }
    api.app.closeAnswer(false);
    if (answer === "move") await this.moveAllToOtherWindow();
  }

  // ---- moving tabs between windows ----

  /** Hands a tab to another window ({"kind": "new"} or {"kind": "window", "label"}); true on success. */
  async moveToWindow(id: string, target: Record<string, unknown>): Promise<boolean> {
    const api = this.api;
    const tab = findTab(this.state.layout, id);
    if (!api || !tab || this.moving.has(id)) return false;
    const refusal = moveRefusal(tab, this.unsavedOf(tab));
    if (refusal) {
      this.toast({ tone: "warn", text: translate(refusal) });
      return false;
    }
    let snapshot: unknown = null;
    let lastSeq: unknown = null;
    let size: { cols: number; rows: number } | undefined;
    if (tab.kind === "terminal") {
      const taken = await hooksOf(id)?.snapshot?.().catch(() => null);
      if (!taken) {
        this.toast({ tone: "warn", text: translate("tabs.moves.snapshotNotReady") });
        return false;
      }
      ({ snapshot, lastSeq, size } = taken);
    }
    this.moving.add(id);
    try {
      await api.tabs.detach(tabDescriptor(tab, size), snapshot, lastSeq, target);
    } catch (error) {
      hooksOf(id)?.moveFailed?.();
      this.toast({ tone: "error", text: displayError(error) });
      return false;
    } finally {
      this.moving.delete(id);
    }
    this.handedOver.add(id);
    this.removeTabs([id]);
    return true;
  }

  /** Drops the tab at a screen point: onto the window there, or into a new window. */
  async dropOutside(id: string, screenX: number, screenY: number): Promise<boolean> {
    if (!this.api) return false;
    const ratio = this.win.devicePixelRatio || 1;
    const x = Math.round(screenX * ratio);
    const y = Math.round(screenY * ratio);
    const under = (await this.api.tabs.dropAt(x, y).catch(() => null)) as { label?: unknown; clientX?: unknown; clientY?: unknown } | null;
    const target = under && typeof under.label === "string"
      ? { kind: "window", label: under.label, clientX: under.clientX, clientY: under.clientY }
      : { kind: "new", screenX: x, screenY: y };
    return this.moveToWindow(id, target);
  }

  /** Moves every tab to the focused other window (or the first), closing import previews, until one fails. */
  async moveAllToOtherWindow(): Promise<void> {
    const others = this.otherWindows();
    const target = others.find((w) => w.focused) ?? others[0];
    if (!target) return;
    this.removeTabs(this.state.layout.tabs.filter((t) => t.kind === "import").map((t) => t.id));
    for (const tab of [...this.state.layout.tabs]) {
      if (!(await this.moveToWindow(tab.id, { kind: "window", label: target.label }))) return;
    }
  }

  // ---- duplicates, renames, splits ----

  duplicateTab(id: string): string | null {
    const tab = findTab(this.state.layout, id);
    if (!tab || tab.kind === "settings" || tab.kind === "theme" || tab.kind === "import") return null;
    // A serial line is duplicated through the serial view's dialog (it asks for the port settings).
    if (tab.kind === "terminal" && tab.transport === "serial") {
      actionHandler("serial.duplicate")?.(tab);
      return null;
    }
    const pane = paneOf(tab);
    const copy = (patch: Partial<TabRecord>): string =>
      this.add({ ...this.copyable(tab), ...patch } as TabRecord, pane, tab.id);
    if (tab.kind === "terminal") {
      if (tab.transport === "localshell") return copy({ state: "connecting" });
      if (tab.transport === "localpty") return null;
      const terminal = section(this.state.settings, "terminal");
      // The folder the shell reports at each prompt; a folder found by an
      // earlier query may be stale, so the copy asks the source afresh then.
      const cwd = tab.cwd;
      return copy({
        state: "connecting",
        ...(tab.sessionId ? { duplicateOf: tab.sessionId } : {}),
        ...(terminal.duplicateMode === "shared" ? { duplicateShared: true } : {}),
        ...(terminal.duplicateKeepsCwd !== false && cwd ? { duplicateCwd: cwd } : {}),
      });
    }
    if (tab.kind === "sftp") return copy({ state: "connecting" });
    if (tab.kind === "batch") return copy({ batch: { jobId: null, draft: structuredClone(tab.batch?.draft ?? {}) } });
    return copy({});
  }

  /** The members a copy of a tab keeps: its kind, server, title and kind-specific members, not its session. */
  private copyable(tab: TabRecord): Partial<TabRecord> {
    const { id: _id, sessionId: _s, sftpId: _f, sftpIds: _fs, attn: _a, duplicateOf: _d, restore: _r, ptyId: _p, paneId: _pane, ...rest } = tab;
    void [_id, _s, _f, _fs, _a, _d, _r, _p, _pane];
    return rest;
  }

  async renameTab(id: string): Promise<void> {
    const tab = findTab(this.state.layout, id);
    if (!tab) return;
    const name = await this.prompt(translate("shell.app.renameTab"), translate("shell.app.tabNameLabel"), tab.title);
    if (name === null || name.trim() === "") return;
    this.updateTab(id, { title: name.trim(), customTitle: true });
  }

  /** Splits from the interface: checks the room, duplicates a lone terminal first, then splits. */
  split(id: string, side: SplitSide, area: { width: number; height: number }): boolean {
    const vertical = side === "top" || side === "bottom";
    if (!hasRoomToSplit(area, vertical)) {
      this.toast({ tone: "warn", text: vertical ? translate("shell.app.noRoomStacked", { px: 200 }) : translate("shell.app.noRoomSideBySide") });
      return false;
    }
    const layout = this.state.layout;
    if (!canSplit(layout, id)) {
      const tab = findTab(layout, id);
      const lone = tab && layout.tabs.length === 1 && tab.kind === "terminal" && tab.transport !== "serial";
      const duplicate = lone ? this.duplicateTab(id) : null;
      if (!duplicate) {
        this.toast({ tone: "warn", text: translate("shell.app.splitNeedsAnotherTab") });
        return false;
      }
      this.update((l) => splitTab(l, duplicate, side));
      this.requestPaneFocus();
      return true;
    }
    this.update((l) => splitTab(l, id, side));
    this.requestPaneFocus();
    return true;
  }

  private focusSeq = 0;

  /** Hands the keyboard to the active tab of the focused pane. */
  requestPaneFocus(): void {
    const { layout } = this.state;
    this.set({ focusRequest: { pane: layout.focused, tab: layout.active[layout.focused] ?? null, seq: ++this.focusSeq } });
  }

  moveToOtherPane(id: string): void {
    this.update((l) => moveToOtherPane(l, id));
  }

  unsplit(): void {
    this.update(unsplit);
  }

  /** Moves the active tab to a pane (the pane commands). */
  moveActiveTo(pane: PaneId): void {
    const tab = activeTab(this.state.layout);
    if (tab && this.canMoveActiveTo(pane)) this.update((l) => moveTab(l, tab.id, pane, null));
  }

  canMoveActiveTo(pane: PaneId): boolean {
    const layout = this.state.layout;
    const tab = activeTab(layout);
    if (!tab) return false;
    if (isSplit(layout)) return paneOf(tab) !== pane;
    return pane === "right" && paneTabs(layout, "left").length >= 2;
  }

  // ---- quick connections ----

  /** Opens a typed address: a matching catalogue server, or a new server in the quick-connect group. */
  async quickConnect(text: string | QuickAddress): Promise<void> {
    const api = this.api;
    const address = typeof text === "string" ? parseQuickAddress(text, false) : text;
    if (!api || !address) return;
    const known = matchingServer(this.state.tree.servers, address);
    if (known) {
      this.openServer(known.id);
      return;
    }
    let user = address.user;
    if (user === undefined) {
      const shown = `${address.bracketed ? `[${address.host}]` : address.host}${address.port === 22 ? "" : `:${address.port}`}`;
      const typed = await this.prompt(translate("shell.app.quickConnect"), translate("shell.app.usernameLabel"),
        readText(StorageKeys.quickConnectUser) ?? "", `${translate("shell.app.connectTo")} ${shown}`);
      if (typed === null || typed.trim() === "") return;
      user = typed.trim();
      const again = matchingServer(this.state.tree.servers, { ...address, user });
      if (again) {
        this.openServer(again.id);
        return;
      }
    }
    try {
      const groupId = await this.quickConnectGroup(api);
      const before = new Set(this.state.tree.servers.map((s) => s.id));
      const tree = readTree(await api.servers.saveServer({
        id: "", name: quickServerName(address), host: address.host, port: address.port, groupId, order: 0,
        username: user, authMethod: "password",
      }));
      const created = tree.servers.find((s) => !before.has(s.id) && s.host === address.host && s.port === address.port);
      this.set({ tree, ...(created ? { pending: new Set([...this.state.pending, created.id]) } : {}) });
      writeText(StorageKeys.quickConnectUser, user);
      if (created) this.openServer(created.id);
    } catch (error) {
      this.toast({ tone: "error", text: displayError(error) });
    }
  }

  /** The group quick connections are saved in: the one the program made, wherever it was moved. */
  private async quickConnectGroup(api: Facade): Promise<string> {
    const marked = this.state.tree.groups.find((g) => g.builtin === QUICK_CONNECT_ROLE);
    if (marked) return marked.id;
    // Made before groups carried their role: a top-level group of its name in either language.
    await loadAllLanguages();
    const names = new Set(["ko", "en"].map((l) => translateIn(l, "shell.tree.quickConnectLabel")));
    const top = this.state.tree.groups.filter((g) => !g.parentId);
    const earlier = top.find((g) => names.has(g.name));
    if (earlier) return earlier.id;
    const name = translate("shell.tree.quickConnectLabel");
    const tree = readTree(await api.servers.saveGroup({ id: "", name, parentId: null, order: top.length, builtin: QUICK_CONNECT_ROLE }));
    this.set({ tree });
    const made = tree.groups.find((g) => g.builtin === QUICK_CONNECT_ROLE);
    if (!made) throw new Error(name);
    return made.id;
  }

  /** A pending server becomes ordinary once a tab connects and is deleted when its tabs go without one. */
  private trackPendingServers(before: PaneLayout): void {
    if (this.state.pending.size === 0) return;
    const pending = new Set(this.state.pending);
    const tabs = this.state.layout.tabs;
    for (const id of this.state.pending) {
      const own = tabs.filter((t) => t.serverId === id);
      if (own.some((t) => t.state === "connected")) {
        pending.delete(id);
        continue;
      }
      const hadTabs = before.tabs.some((t) => t.serverId === id);
      if (own.length === 0 && hadTabs) {
        pending.delete(id);
        void this.api?.servers.deleteServer(id).then((tree) => this.set({ tree: readTree(tree) }), () => undefined);
        continue;
      }
      if (own.length > 0 && own.every((t) => t.state === "error" || t.state === "closed") && !this.failedNoticeShown.has(id)) {
        this.failedNoticeShown.add(id);
        this.toast({ tone: "warn", text: translate("shell.app.connectFailedNotSaved"), duration: 8000 });
      }
    }
    if (pending.size !== this.state.pending.size) this.set({ pending });
  }

  // ---- settings of the window ----

  /** Saves one member of `ui` into the settings document. */
  async saveUi(key: string, value: unknown): Promise<void> {
    await this.saveSetting("ui", key, value);
  }

  /** Saves one member of a section of the settings document; false when it was not saved (the error is shown). */
  async saveSetting(sectionName: string, key: string, value: unknown): Promise<boolean> {
    if (!this.api || !this.state.settings) return false;
    const next = withMember(this.state.settings, sectionName, key, value);
    this.set({ settings: next });
    try {
      this.acceptSettings(await this.api.settings.save(next));
      return true;
    } catch (error) {
      this.toast({ tone: "error", text: displayError(error) });
      return false;
    }
  }

  /** A layout value (sidebar width, split share) saved 250 ms after its last change. */
  saveUiLater(key: string, value: unknown): void {
    this.unsavedUi.set(key, value);
    this.later(`ui:${key}`, LAYOUT_SAVE_DELAY_MS, () => {
      this.unsavedUi.delete(key);
      void this.saveUi(key, value);
    });
  }

  /** Layout values of `ui` changed in the last moments and not saved yet. */
  pendingUi(): Readonly<Record<string, unknown>> {
    return Object.fromEntries(this.unsavedUi);
  }

  zoom(direction: 1 | -1 | 0): void {
    const current = readZoom(section(this.state.settings, "ui").zoom);
    const level = direction === 0 ? 100 : stepZoom(current, direction);
    const size = effectiveSize(this.win.innerWidth * (current / 100), this.win.innerHeight * (current / 100), level);
    if (size.width < MIN_WINDOW.width || size.height < MIN_WINDOW.height) {
      this.toast({ tone: "warn", id: "zoom-warning", text: translate("common.uiScale.zoomWarning", { width: size.width, height: size.height }) });
    }
    this.set({ zoomFlash: level });
    this.later("zoomFlash", ZOOM_FLASH_MS, () => this.set({ zoomFlash: null }));
    if (level !== current) void this.saveUi("zoom", level);
  }

  // ---- sidebar, palette ----

  /** Chooses a sidebar view; choosing the current one again collapses the sidebar. */
  showSidebar(view: SidebarView): void {
    this.setSidebar(this.state.sidebar === view ? null : view);
  }

  private setSidebar(view: SidebarView | null): void {
    const collapsed = view === null;
    if ((this.state.sidebar === null) !== collapsed) this.saveUiLater("sidebarCollapsed", collapsed);
    this.set({ sidebar: view });
  }

  /** Shows a sidebar view (the commands; the rail toggles with `showSidebar`). */
  selectSidebar(view: SidebarView): void {
    if (this.state.sidebar !== view) this.setSidebar(view);
  }

  toggleSidebar(): void {
    this.setSidebar(this.state.sidebar === null ? "sessions" : null);
  }

  setPaletteOpen(open: boolean): void {
    if (open !== this.state.paletteOpen) this.set({ paletteOpen: open });
  }

  // ---- terminal notices and attention ----

  private visibleInFocusedPane(tabId: string): boolean {
    return this.state.layout.active[this.state.layout.focused] === tabId;
  }

  private windowFocused(): boolean {
    return this.win.document.hasFocus();
  }

  /** A terminal view reports a notice of its tab (a bell, an OSC message, a long command that ended). */
  reportNotice(tabId: string, kind: string, text?: string): void {
    const tab = findTab(this.state.layout, tabId);
    if (!tab || !NOTICE_KINDS.has(kind)) return;
    if (this.visibleInFocusedPane(tabId) && this.windowFocused()) return;
    const now = Date.now();
    const previous = this.lastNotice.get(tabId);
    if (previous !== undefined && now - previous < NOTICE_REPEAT_MS && kind !== "longfail") return;
    this.lastNotice.set(tabId, now);
    const attn = kind === "longfail" || tab.attn === "fail" ? "fail" : "info";
    if (tab.attn !== attn) this.updateTab(tabId, { attn });
    const shown = shownTitle(tab.title, duplicateNumbers(this.state.layout.tabs).get(tabId));
    const entry: NotificationEntry = { id: ++this.notificationSeq, at: now, tabId, tab: shown, kind, failed: kind === "longfail" };
    this.set({ notifications: [entry, ...this.state.notifications].slice(0, NOTIFICATION_LIST_MAX) });
    const terminal = section(this.state.settings, "terminal");
    const away = this.win.document.hidden || !this.windowFocused();
    const lastOs = this.lastOsNotice.get(tabId);
    if (terminal.notify === false || terminal.notifyOs === false || !away) return;
    if (lastOs !== undefined && now - lastOs < OS_NOTICE_INTERVAL_MS) return;
    this.lastOsNotice.set(tabId, now);
    this.api?.terminalNotify.send({
      tabId, tab: shown, kind, ...(OSC_KINDS.has(kind) && terminal.notifyShowText === true && text !== undefined ? { text } : {}),
    }).catch(() => undefined);
  }

  clearNotifications(): void {
    if (this.state.notifications.length > 0) this.set({ notifications: [] });
  }

  /** Goes to the tab of a notice, when it is still open here. */
  showNotificationTab(entry: NotificationEntry): void {
    if (!findTab(this.state.layout, entry.tabId)) return;
    this.activate(entry.tabId);
    this.requestPaneFocus();
  }

  private clearVisibleAttention(): void {
    const layout = this.state.layout;
    const id = layout.active[layout.focused];
    const tab = findTab(layout, id);
    if (tab?.attn && this.windowFocused()) this.updateTab(tab.id, { attn: undefined });
  }
}
