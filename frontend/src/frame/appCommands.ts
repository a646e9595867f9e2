import { translate } from "../i18n";
import { commandRegistry, type Command, type CommandGroup, type CommandRegistry } from "../commands/registry";
import { rebindableOf, type Shortcut } from "../commands/shortcuts";
import type { Facade } from "../ipc/facade";
import { activeTab, cycleTab, isSplit, nthTab, paneTabs, targetTerminal, type SplitSide } from "../panes/layout";
import { SETTING_ROWS, settingsTarget } from "../settings/settingsIndex";
import { gradeWord } from "../guard/model";
import { favoritesView } from "../sftp/fileViews";
import { isSerial } from "../tabs/tab";
import { actionHandler, onActionsChange } from "./registrations";
import type { FrameStore } from "./store";

/** What the commands need of the window beyond the frame's state. */
export interface CommandHost {
  readonly store: FrameStore;
  readonly api: Facade | undefined;
  /** The size of the pane area, for the room check of splits. */
  readonly paneArea: () => { width: number; height: number };
}

/** The message-key name of a command id: "view.splitDown" gives "viewSplitDown". */
export function commandKeyName(id: string): string {
  const parts = id.split(/[.:]/).filter((p) => p !== "");
  return parts[0] + parts.slice(1).map((p) => p.charAt(0).toUpperCase() + p.slice(1)).join("");
}

const titleOf = (id: string, args?: Record<string, unknown>) => () => translate(`shell.command.${commandKeyName(id)}.title`, args);
const keywordsOf = (id: string, english: readonly string[], wordKeys: readonly string[] = []) => () => [
  ...english,
  ...wordKeys.map((key) => translate(key)),
  ...translate(`shell.command.${commandKeyName(id)}.keywords`).split(",").map((w) => w.trim()).filter((w) => w !== ""),
];

function defaultShortcut(id: string): Shortcut | undefined {
  const found = rebindableOf(id);
  const shortcut = found?.item.defaults;
  if (!shortcut || !found) return undefined;
  if (found.digit === undefined) return shortcut;
  return { ...shortcut, keys: shortcut.keys.replace(/[0-9]$/, found.digit) };
}

/** Commands that a tab window hands to the main window. */
const FORWARDED = new Set(["file.newGroup", "sidebar.toggle", "view.sessions", "view.files", "app.quit"]);

/** A condition of a command and the message key that says why it fails. */
type Condition = readonly [test: () => boolean, reasonKey: string];

interface CommandDef {
  readonly id: string;
  readonly group: CommandGroup;
  readonly words?: readonly string[];
  /** Message keys of further search words, in the interface language. */
  readonly wordKeys?: readonly string[];
  readonly when?: readonly Condition[];
  /** The other area's action that does the work: the command exists only while it is registered. */
  readonly action?: string;
  readonly inPalette?: boolean;
  readonly run: () => unknown;
  readonly titleArgs?: Record<string, unknown>;
  /** A title key of its own, for commands whose title is not the generic shell.command.NAME.title. */
  readonly titleKey?: string;
}

/** Runs another area's action. */
function action(id: string, ...args: unknown[]): unknown {
  return actionHandler(id)?.(...args);
}

const U = "shell.command.unavailable.";

const FAVORITE_WORD_KEYS = ["shell.app.kwPathFavorites", "shell.app.kwBookmark"];

/** The tab of the file view that favourite commands act on, with the side panel shown for a terminal. */
function toFavoritesView(store: FrameStore): string | undefined {
  const view = favoritesView(store.getState().layout);
  if (view?.side) store.selectSidebar("files");
  return view?.tabId;
}

/**
 * How a chosen favourite opens, or null when it cannot: a server's favourite
 * in a file view of that server (the active one, else the server's file tab,
 * opened on its connected terminal when there is none), a global one in the
 * active file view.
 */
function favoriteOpener(store: FrameStore, favorite: Readonly<Record<string, unknown>>): (() => void) | null {
  const layout = store.getState().layout;
  const view = favoritesView(layout);
  const viewServer = view ? layout.tabs.find((t) => t.id === view.tabId)?.serverId : undefined;
  const serverId = typeof favorite.serverId === "string" ? favorite.serverId : null;
  if (view && (serverId === null || viewServer === serverId)) {
    return () => action("bookmark.open", favorite, toFavoritesView(store));
  }
  if (serverId === null) return null;
  const connected = layout.tabs.some((t) => t.kind === "terminal" && !t.transport && t.serverId === serverId && t.state === "connected");
  if (!connected) return null;
  return () => {
    const tabId = store.openSftp(serverId);
    if (tabId) action("bookmark.open", favorite, tabId);
  };
}

/** The condition and reason members of a command from its conditions. */
function conditionsOf(when: readonly Condition[] | undefined): Pick<Command, "enabled" | "disabledReason"> {
  if (!when || when.length === 0) return {};
  return {
    enabled: () => when.every(([test]) => test()),
    disabledReason: () => translate(when.find(([test]) => !test())?.[1] ?? `${U}generic`),
  };
}

/**
 * Registers the commands, each of those that need another area's action only
 * while that action is registered, so menus and the palette never list a
 * command that could do nothing.
 */
function registerDefs(defs: readonly CommandDef[], make: (def: CommandDef) => Command, registry: CommandRegistry): () => void {
  const live = new Map<string, () => void>();
  const sync = () => {
    for (const def of defs) {
      const wanted = def.action === undefined || actionHandler(def.action) !== undefined;
      const off = live.get(def.id);
      if (wanted && !off) live.set(def.id, registry.register(make(def)));
      else if (!wanted && off) {
        off();
        live.delete(def.id);
      }
    }
  };
  sync();
  const stop = onActionsChange(sync);
  return () => {
    stop();
    live.forEach((off) => off());
    live.clear();
  };
}

/** Registers the application command set of the window; the returned function removes it. */
export function registerAppCommands(host: CommandHost, registry: CommandRegistry = commandRegistry): () => void {
  const { store, api } = host;
  const layout = () => store.getState().layout;
  const active = () => activeTab(layout());
  const hasTabs = () => layout().tabs.length > 0;
  const policy = () => store.getState().policy as Record<string, Record<string, unknown>> | null;
  const allowed = (area: string, flag: string) => () => policy()?.[area]?.[flag] !== false;
  const byPolicy = (area: string, flag: string): Condition => [allowed(area, flag), `${U}policy`];
  const sshTarget = () => {
    const t = targetTerminal(layout());
    return t !== null && !t.transport ? t : null;
  };
  const split = (side: SplitSide) => () => {
    const tab = active();
    if (tab) store.split(tab.id, side, host.paneArea());
  };
  const saveUi = (key: string, value: unknown) => () => store.saveUi(key, value);
  const orSettings = (id: string, row: string) => () =>
    actionHandler(id) ? action(id) : store.openSettings({ category: "security", row });
  const focusFull = async () => {
    const label = await api?.windows.toFull("").catch(() => null);
    if (typeof label !== "string") store.toast({ tone: "warn", text: translate("shell.app.mainWindowMissing") });
  };
  const tabs: Condition = [hasTabs, `${U}noTab`];
  const activeTabC: Condition = [() => active() !== undefined, `${U}noTab`];
  const splitLayout: Condition = [() => isSplit(layout()), `${U}notSplit`];
  const notSplit: Condition = [() => !isSplit(layout()), `${U}splitAlready`];
  const ssh: Condition = [() => sshTarget() !== null, `${U}noSshTerminal`];
  const terminal: Condition = [() => active()?.kind === "terminal", `${U}noTerminal`];
  const fileView: Condition = [() => favoritesView(layout()) !== null, `${U}noFileView`];

  const defs: CommandDef[] = [
    { id: "palette.open", group: "view", inPalette: false, run: () => store.setPaletteOpen(true) },
    { id: "file.newServer", group: "file", words: ["new", "server"], action: "file.newServer", run: () => action("file.newServer") },
    { id: "file.newGroup", group: "file", words: ["new", "group"], action: "file.newGroup", run: () => action("file.newGroup") },
    { id: "app.quit", group: "file", words: ["quit", "exit"], run: () => api?.win.control("close") },
    { id: "settings.open", group: "settings", words: ["settings"], run: () => store.openSettings() },
    { id: "settings.openExtpm", group: "settings", inPalette: false, run: () => store.openSettings({ category: "extpm", row: "extpm.cache" }) },
    { id: "backup.exportSettings", group: "file", words: ["export", "settings", "backup", "orbackup"], action: "backup.exportSettings",
      when: [byPolicy("portability", "settingsExport")], run: () => action("backup.exportSettings") },
    { id: "backup.exportVault", group: "file", words: ["export", "vault", "export vault"], action: "backup.exportVault",
      when: [byPolicy("portability", "vaultExport")], run: () => action("backup.exportVault") },
    { id: "backup.import", group: "file", words: ["import", "backup"], action: "backup.import",
      when: [[() => allowed("portability", "settingsImport")() || allowed("portability", "vaultImport")(), `${U}policy`]],
      run: () => action("backup.import") },
    { id: "backup.importSshConfig", group: "file", words: ["import", "ssh"], action: "backup.importSshConfig",
      when: [byPolicy("portability", "importFromOtherTools")], run: () => action("backup.importSshConfig") },
    { id: "tools.vault", group: "tools", words: ["vault"], run: orSettings("tools.vault", "security.vault") },
    { id: "tools.hostKeys", group: "tools", words: ["host", "keys"], run: orSettings("tools.hostKeys", "security.hostKeys") },
    { id: "tools.batch", group: "tools", words: ["batch"], when: [byPolicy("batch", "allowed")], run: () => store.openBatch() },
    { id: "tools.logs", group: "tools", words: ["logs", "audit"], run: () => store.openSingletonTab("logs") },
    { id: "tools.themeEditor", group: "tools", words: ["theme"], run: () => store.openSingletonTab("theme") },
    { id: "help.guide", group: "help", words: ["help", "guide"], run: () => store.openHelp() },
    { id: "help.diagExport", group: "help", words: ["diagnostic", "diagnostics", "report", "bug", "support", "log"], action: "help.diagExport", run: () => action("help.diagExport") },
    { id: "help.about", group: "help", words: ["about"], action: "help.about", run: () => action("help.about") },
    { id: "help.update", group: "help", words: ["update"], action: "help.update", run: () => action("help.update") },
    { id: "sidebar.toggle", group: "view", words: ["sidebar"], run: () => store.toggleSidebar() },
    { id: "view.sessions", group: "view", words: ["sessions"], run: () => store.selectSidebar("sessions") },
    { id: "view.files", group: "view", words: ["files"], run: () => store.selectSidebar("files") },
    { id: "bookmark.save", group: "bookmark", words: ["bookmark"], wordKeys: FAVORITE_WORD_KEYS, action: "bookmark.save", when: [fileView],
      run: () => action("bookmark.save", toFavoritesView(store)) },
    { id: "bookmark.manage", group: "bookmark", words: ["bookmarks"], wordKeys: FAVORITE_WORD_KEYS, action: "bookmark.manage", when: [fileView],
      run: () => action("bookmark.manage", toFavoritesView(store)) },
    { id: "tab.next", group: "session", words: ["next", "tab"], when: [tabs], run: () => store.activate(cycleTab(layout(), 1) ?? active()?.id ?? null) },
    { id: "tab.prev", group: "session", words: ["previous", "tab"], when: [tabs], run: () => store.activate(cycleTab(layout(), -1) ?? active()?.id ?? null) },
    { id: "tab.close", group: "session", words: ["close", "tab"], when: [activeTabC], run: () => active() && store.closeTab(active()!.id) },
    { id: "tab.duplicate", group: "session", words: ["duplicate", "tab"],
      when: [activeTabC, [() => { const t = active(); return t !== undefined && t.kind !== "settings" && t.kind !== "theme" && t.kind !== "import"; }, `${U}notDuplicable`]],
      run: () => active() && store.duplicateTab(active()!.id) },
    { id: "tab.closeOthers", group: "session", words: ["close", "others"], when: [tabs], run: () => store.closeMany("others", null) },
    { id: "tab.closeRight", group: "session", words: ["close", "right"],
      when: [activeTabC, [() => { const t = active(); if (!t) return false; const list = paneTabs(layout(), layout().focused); return list.findIndex((x) => x.id === t.id) < list.length - 1; }, `${U}noRightTabs`]],
      run: () => store.closeMany("right", null) },
    { id: "tab.closeAll", group: "session", words: ["close", "all"], when: [tabs], run: () => store.closeMany("pane", null) },
    { id: "session.sftp", group: "session", words: ["sftp", "files"], when: [ssh], run: () => store.selectSidebar("files") },
    { id: "session.sftpTab", group: "session", words: ["sftp", "tab"],
      when: [[() => { const t = active(); return t !== undefined && t.kind === "terminal" && !t.transport && t.state === "connected"; }, `${U}noConnectedTerminal`]],
      run: () => { const t = active(); if (t) store.openSftp(t.serverId, t.cwd ? { remote: t.cwd } : {}); } },
    { id: "view.split", group: "view", words: ["split", "right"], when: [tabs, notSplit], run: split("right") },
    { id: "view.splitLeft", group: "view", words: ["split", "left"], when: [tabs, notSplit], run: split("left") },
    { id: "view.splitDown", group: "view", words: ["split", "down"], when: [tabs, notSplit], run: split("bottom") },
    { id: "view.splitUp", group: "view", words: ["split", "up"], when: [tabs, notSplit], run: split("top") },
    { id: "window.focusFull", group: "view", words: ["main", "window"], when: [[() => store.isTabWindow, `${U}tabWindowOnly`]], run: focusFull },
    { id: "view.unsplit", group: "view", words: ["unsplit"], when: [splitLayout], run: () => store.unsplit() },
    { id: "pane.focusLeft", group: "view", words: ["pane", "left"], when: [splitLayout], run: () => store.focusPane("left") },
    { id: "pane.focusRight", group: "view", words: ["pane", "right"], when: [splitLayout], run: () => store.focusPane("right") },
    { id: "pane.moveTabLeft", group: "view", words: ["move", "left"], when: [[() => store.canMoveActiveTo("left"), `${U}cannotMove`]], run: () => store.moveActiveTo("left") },
    { id: "pane.moveTabRight", group: "view", words: ["move", "right"], when: [[() => store.canMoveActiveTo("right"), `${U}cannotMove`]], run: () => store.moveActiveTo("right") },
    ...(["term.zoomIn", "term.zoomOut", "term.zoomReset"] as const).map((id): CommandDef => ({
      id, group: "view", words: ["terminal", "font"], action: id, when: [terminal], run: () => action(id, active()),
    })),
    ...(["compact", "normal", "comfortable"] as const).map((d): CommandDef => ({
      id: `view.density.${d}`, group: "view", words: ["density", d], run: saveUi("density", d),
    })),
    { id: "view.zoom.in", group: "view", words: ["zoom", "in"], run: () => store.zoom(1) },
    { id: "view.zoom.out", group: "view", words: ["zoom", "out"], run: () => store.zoom(-1) },
    { id: "view.zoom.reset", group: "view", words: ["zoom", "reset"], run: () => store.zoom(0) },
    ...(["simple", "card"] as const).map((w): CommandDef => ({
      id: `view.workspace.${w}`, group: "view", words: ["workspace", w], run: saveUi("workspaceStyle", w),
    })),
    ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((n): CommandDef => ({
      id: `tab.goto:${n}`, group: "session", inPalette: false, titleArgs: { n }, when: [tabs],
      run: () => { const id = nthTab(layout(), n); if (id) store.activate(id); },
    })),
  ];

  return registerDefs(defs, (def) => {
    const forwarded = FORWARDED.has(def.id);
    const keyId = def.id.startsWith("tab.goto:") ? "tab.goto:" : def.id;
    const shortcut = defaultShortcut(def.id);
    return {
      id: def.id,
      title: titleOf(keyId, def.titleArgs),
      group: def.group,
      keywords: keywordsOf(keyId, def.words ?? [], def.wordKeys),
      ...(shortcut ? { shortcut } : {}),
      ...conditionsOf(def.when),
      ...(def.inPalette === false ? { inPalette: false } : {}),
      run: () => (forwarded && store.isTabWindow ? api?.windows.toFull(def.id).catch(() => null) : def.run()),
    };
  }, registry);
}

const AI_WORDS = ["ai", "claude", "gpt", "llm"];
const AI_WORD_KEYS = ["shell.app.kwAi", "shell.app.kwAssistant", "shell.app.kwMakeCommand", "shell.app.kwExplain"];
const SERIAL_WORDS = ["serial", "console", "com"];
const SERIAL_WORD_KEYS = ["shell.app.kwConsole"];

/** The frame's own commands: AI, local shells, MCP, serial lines. */
export function registerFrameCommands(host: CommandHost, registry: CommandRegistry = commandRegistry): () => void {
  const { store, api } = host;
  const active = () => activeTab(store.getState().layout);
  const serialActive: Condition = [() => { const t = active(); return t !== undefined && isSerial(t); }, `${U}noSerial`];
  const viaAction = (id: string, group: CommandGroup, when: readonly Condition[] = []): CommandDef => ({
    id, group, action: id, when, run: () => action(id, active()),
  });
  const serial = (def: CommandDef, titleKey: string, ...wordKeys: string[]): CommandDef =>
    ({ ...def, titleKey, words: SERIAL_WORDS, wordKeys: [...SERIAL_WORD_KEYS, ...wordKeys] });
  const defs: CommandDef[] = [
    { ...viaAction("ai.inline", "tools", [[() => {
      const t = active();
      return t !== undefined && t.kind === "terminal" && t.state === "connected" && typeof t.sessionId === "string";
    }, `${U}noTerminal`]]), words: AI_WORDS, wordKeys: AI_WORD_KEYS },
    { ...viaAction("ai.panel", "tools"), words: AI_WORDS, wordKeys: AI_WORD_KEYS },
    viaAction("ai.agent", "tools"),
    { id: "term.newLocalShell", group: "session", words: ["local", "shell"],
      when: [[() => (store.getState().policy as { terminalLocal?: { enabled?: unknown } } | null)?.terminalLocal?.enabled !== false, `${U}policy`]],
      run: () => store.openLocalShell() },
    // Listed while no tab shows the figures too, so the palette can say why it cannot open.
    { id: "monitor.open", group: "view", words: ["resources"], when: [[() => actionHandler("monitor.open") !== undefined, `${U}noMonitor`]],
      run: () => action("monitor.open") },
    viaAction("mcp.cliTab", "tools"),
    viaAction("mcp.inbox", "tools"),
    { id: "aiAgent.stopAll", group: "tools", words: ["agent", "stop"], run: () => api?.aiAgent.stopAll().catch(() => undefined) },
    serial(viaAction("serial.sendBreak", "session", [serialActive]), "shell.app.serialSendBreak"),
    serial(viaAction("serial.dtr", "session", [serialActive]), "shell.app.serialToggleDtr", "shell.app.kwSignalLines"),
    serial(viaAction("serial.rts", "session", [serialActive]), "shell.app.serialToggleRts", "shell.app.kwSignalLines"),
    serial(viaAction("serial.reconfigure", "session", [serialActive]), "shell.app.serialReconfigure", "shell.app.kwBaud", "shell.app.kwParity"),
    serial(viaAction("serial.reconnect", "session", [serialActive]), "shell.app.serialReconnect", "shell.app.kwReconnect"),
    serial(viaAction("serial.quick", "session", [[() => (store.getState().policy as { serial?: { allow?: unknown } } | null)?.serial?.allow !== false, `${U}policy`]]), "shell.app.quickSerialOpen"),
  ];
  return registerDefs(defs, (def) => {
    const shortcut = defaultShortcut(def.id);
    return {
      id: def.id,
      title: def.titleKey ? () => translate(def.titleKey!) : titleOf(def.id),
      group: def.group,
      keywords: keywordsOf(def.id, def.words ?? [], def.wordKeys),
      ...(shortcut ? { shortcut } : {}),
      ...conditionsOf(def.when),
      run: def.run,
    };
  }, registry);
}


/** One command per catalogue server, path favourite and settings row; kept in step with the data. */
export function registerDataCommands(store: FrameStore, registry: CommandRegistry = commandRegistry): () => void {
  const registered = new Map<string, () => void>();
  let lastTree: unknown = null;
  let lastBookmarks: unknown = null;
  let lastOpener: unknown = null;
  const sync = () => {
    const { tree, bookmarks } = store.getState();
    const opener = actionHandler("bookmark.open");
    if (tree === lastTree && bookmarks === lastBookmarks && opener === lastOpener) return;
    lastTree = tree;
    lastBookmarks = bookmarks;
    lastOpener = opener;
    const wanted = new Map<string, Command>();
    for (const server of tree.servers) {
      const id = `server.connect:${server.id}`;
      wanted.set(id, {
        id,
        title: () => translate("shell.app.serverOpenCommand", { name: server.name || server.host }),
        group: "server",
        // A grade is found by its code ("prod") and by its word in the interface language.
        keywords: () => [server.host, ...(server.tags ?? []), ...(server.environment ? [server.environment, gradeWord(server.environment)] : [])],
        run: () => store.openServer(server.id),
      });
    }
    // Path favourites open through the bookmarks area; without it they are not listed.
    for (const bookmark of opener ? bookmarks : []) {
      if (typeof bookmark.id !== "string") continue;
      const id = `bookmark.open:${bookmark.id}`;
      const paths = [bookmark.remotePath, bookmark.localPath].filter((p): p is string => typeof p === "string" && p !== "");
      const name = typeof bookmark.name === "string" && bookmark.name ? bookmark.name : paths[0] ?? bookmark.id;
      const owner = typeof bookmark.serverId === "string" ? tree.servers.find((s) => s.id === bookmark.serverId) : undefined;
      const ownerName = owner ? owner.name || owner.host : undefined;
      const scope = () => ownerName ?? translate(bookmark.serverId === null ? "sftp.bookmarkMenu.groupGlobal" : "shell.app.favoriteServerGone");
      wanted.set(id, {
        id, title: () => translate("shell.app.favoriteTitle", { name, scope: scope() }), group: "bookmark",
        keywords: () => ["bookmark", ...FAVORITE_WORD_KEYS.map((key) => translate(key)), ...paths, scope(), ...(owner?.host ? [owner.host] : [])],
        enabled: () => favoriteOpener(store, bookmark) !== null,
        disabledReason: () => (ownerName !== undefined
          ? translate(`${U}favoriteNeedsServer`, { server: ownerName }) : translate(`${U}noFileView`)),
        run: () => favoriteOpener(store, bookmark)?.(),
      });
    }
    for (const [id, off] of registered) {
      if (!wanted.has(id)) {
        off();
        registered.delete(id);
      }
    }
    for (const [id, command] of wanted) {
      registered.get(id)?.();
      registered.set(id, registry.register(command));
    }
  };
  const settingsOffs = SETTING_ROWS.map((row) =>
    registry.register({
      id: `settings.entry:${row.id}`,
      title: () => translate("shell.app.settingsEntryCommand", { label: translate(row.labelKey) }),
      group: "settings",
      keywords: () => [translate(row.groupKey), ...row.keywords],
      run: () => store.openSettings(settingsTarget(row)),
    }),
  );
  sync();
  const offs = [store.subscribe(sync), onActionsChange(sync)];
  return () => {
    offs.forEach((o) => o());
    for (const o of registered.values()) o();
    registered.clear();
    settingsOffs.forEach((o) => o());
  };
}

/** Installs the user's key bindings whenever the settings change. */
export function followKeybindings(store: FrameStore, install: (bindings: unknown) => void): () => void {
  let last: unknown = Symbol("none");
  const sync = () => {
    const bindings = store.getState().settings?.keybindings;
    if (bindings === last) return;
    last = bindings;
    install(bindings);
  };
  sync();
  return store.subscribe(sync);
}

