import { translate } from "../i18n";
import { commandRegistry, type Command, type CommandGroup, type CommandRegistry } from "../commands/registry";
import { rebindableOf, type Shortcut } from "../commands/shortcuts";
import type { Facade } from "../ipc/facade";
import { activeTab, cycleTab, isSplit, nthTab, paneTabs, targetTerminal, type SplitSide } from "../panes/layout";
import { SETTING_ROWS, settingsTarget } from "../settings/settingsIndex";
import { isSerial } from "../tabs/tab";
import { actionHandler } from "./registrations";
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
const keywordsOf = (id: string, english: readonly string[]) => () => [
  ...english,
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

interface CommandDef {
  readonly id: string;
  readonly group: CommandGroup;
  readonly words?: readonly string[];
  readonly enabled?: () => boolean;
  readonly inPalette?: boolean;
  readonly run: () => unknown;
  readonly titleArgs?: Record<string, unknown>;
}

/** Runs another area's action, when its view is present. */
function action(id: string, ...args: unknown[]): unknown {
  return actionHandler(id)?.(...args);
}
const hasAction = (id: string) => () => actionHandler(id) !== undefined;

/** Registers the application command set of the window; the returned function removes it. */
export function registerAppCommands(host: CommandHost, registry: CommandRegistry = commandRegistry): () => void {
  const { store, api } = host;
  const layout = () => store.getState().layout;
  const active = () => activeTab(layout());
  const hasTabs = () => layout().tabs.length > 0;
  const policy = () => store.getState().policy as Record<string, Record<string, unknown>> | null;
  const allowed = (area: string, flag: string) => () => policy()?.[area]?.[flag] !== false;
  const sshTarget = () => {
    const t = targetTerminal(layout());
    return t !== null && !t.transport ? t : null;
  };
  const split = (side: SplitSide) => () => {
    const tab = active();
    if (tab) store.split(tab.id, side, host.paneArea());
  };
  const canSplitNow = () => hasTabs() && !isSplit(layout());
  const saveUi = (key: string, value: unknown) => () => store.saveUi(key, value);
  const orSettings = (id: string, row: string) => () =>
    actionHandler(id) ? action(id) : store.openSettings({ category: "security", row });
  const focusFull = async () => {
    const label = await api?.windows.toFull("").catch(() => null);
    if (typeof label !== "string") store.toast({ tone: "warn", text: translate("shell.app.mainWindowMissing") });
  };

  const defs: CommandDef[] = [
    { id: "palette.open", group: "view", inPalette: false, run: () => store.setPaletteOpen(true) },
    { id: "file.newServer", group: "file", words: ["new", "server"], enabled: hasAction("file.newServer"), run: () => action("file.newServer") },
    { id: "file.newGroup", group: "file", words: ["new", "group"], enabled: hasAction("file.newGroup"), run: () => action("file.newGroup") },
    { id: "app.quit", group: "file", words: ["quit", "exit"], run: () => api?.win.control("close") },
    { id: "settings.open", group: "settings", words: ["settings"], run: () => store.openSettings() },
    { id: "settings.openExtpm", group: "settings", inPalette: false, run: () => store.openSettings({ category: "extpm", row: "extpm.cache" }) },
    { id: "backup.exportSettings", group: "file", words: ["export", "settings"],
      enabled: () => hasAction("backup.exportSettings")() && allowed("portability", "settingsExport")(), run: () => action("backup.exportSettings") },
    { id: "backup.exportVault", group: "file", words: ["export", "vault"],
      enabled: () => hasAction("backup.exportVault")() && allowed("portability", "vaultExport")(), run: () => action("backup.exportVault") },
    { id: "backup.import", group: "file", words: ["import", "backup"],
      enabled: () => hasAction("backup.import")() && (allowed("portability", "settingsImport")() || allowed("portability", "vaultImport")()),
      run: () => action("backup.import") },
    { id: "backup.importSshConfig", group: "file", words: ["import", "ssh"],
      enabled: () => hasAction("backup.importSshConfig")() && allowed("portability", "importFromOtherTools")(), run: () => action("backup.importSshConfig") },
    { id: "tools.vault", group: "tools", words: ["vault"], run: orSettings("tools.vault", "security.vault") },
    { id: "tools.hostKeys", group: "tools", words: ["host", "keys"], run: orSettings("tools.hostKeys", "security.hostKeys") },
    { id: "tools.batch", group: "tools", words: ["batch"], enabled: allowed("batch", "allowed"), run: () => store.openBatch() },
    { id: "tools.logs", group: "tools", words: ["logs", "audit"], run: () => store.openSingletonTab("logs") },
    { id: "tools.themeEditor", group: "tools", words: ["theme"], run: () => store.openSingletonTab("theme") },
    { id: "help.guide", group: "help", words: ["help", "guide"], run: () => store.openHelp() },
    { id: "help.diagExport", group: "help", words: ["diagnostic", "diagnostics", "report", "bug", "support", "log"], enabled: hasAction("help.diagExport"), run: () => action("help.diagExport") },
    { id: "help.about", group: "help", words: ["about"], enabled: hasAction("help.about"), run: () => action("help.about") },
    { id: "help.update", group: "help", words: ["update"], enabled: hasAction("help.update"), run: () => action("help.update") },
    { id: "sidebar.toggle", group: "view", words: ["sidebar"], run: () => store.toggleSidebar() },
    { id: "view.sessions", group: "view", words: ["sessions"], run: () => store.selectSidebar("sessions") },
    { id: "view.files", group: "view", words: ["files"], run: () => store.selectSidebar("files") },
    { id: "bookmark.save", group: "bookmark", words: ["bookmark"], enabled: () => sshTarget() !== null && hasAction("bookmark.save")(),
      run: () => action("bookmark.save", sshTarget()) },
    { id: "bookmark.manage", group: "bookmark", words: ["bookmarks"], enabled: () => sshTarget() !== null && hasAction("bookmark.manage")(),
      run: () => action("bookmark.manage", sshTarget()) },
    { id: "tab.next", group: "session", words: ["next", "tab"], enabled: hasTabs, run: () => store.activate(cycleTab(layout(), 1) ?? active()?.id ?? null) },
    { id: "tab.prev", group: "session", words: ["previous", "tab"], enabled: hasTabs, run: () => store.activate(cycleTab(layout(), -1) ?? active()?.id ?? null) },
    { id: "tab.close", group: "session", words: ["close", "tab"], enabled: () => active() !== undefined, run: () => active() && store.closeTab(active()!.id) },
    { id: "tab.duplicate", group: "session", words: ["duplicate", "tab"],
      enabled: () => { const t = active(); return t !== undefined && t.kind !== "settings" && t.kind !== "theme" && t.kind !== "import"; },
      run: () => active() && store.duplicateTab(active()!.id) },
    { id: "tab.closeOthers", group: "session", words: ["close", "others"], enabled: hasTabs, run: () => store.closeMany("others", null) },
    { id: "tab.closeRight", group: "session", words: ["close", "right"],
      enabled: () => { const t = active(); if (!t) return false; const tabs = paneTabs(layout(), layout().focused); return tabs.findIndex((x) => x.id === t.id) < tabs.length - 1; },
      run: () => store.closeMany("right", null) },
    { id: "tab.closeAll", group: "session", words: ["close", "all"], enabled: hasTabs, run: () => store.closeMany("pane", null) },
    { id: "session.sftp", group: "session", words: ["sftp", "files"], enabled: () => sshTarget() !== null, run: () => store.selectSidebar("files") },
    { id: "session.sftpTab", group: "session", words: ["sftp", "tab"],
      enabled: () => { const t = active(); return t !== undefined && t.kind === "terminal" && !t.transport && t.state === "connected"; },
      run: () => { const t = active(); if (t) store.openSftp(t.serverId, t.cwd ? { remote: t.cwd } : {}); } },
    { id: "view.split", group: "view", words: ["split", "right"], enabled: canSplitNow, run: split("right") },
    { id: "view.splitLeft", group: "view", words: ["split", "left"], enabled: canSplitNow, run: split("left") },
    { id: "view.splitDown", group: "view", words: ["split", "down"], enabled: canSplitNow, run: split("bottom") },
    { id: "view.splitUp", group: "view", words: ["split", "up"], enabled: canSplitNow, run: split("top") },
    { id: "window.focusFull", group: "view", words: ["main", "window"], enabled: () => store.isTabWindow, run: focusFull },
    { id: "view.unsplit", group: "view", words: ["unsplit"], enabled: () => isSplit(layout()), run: () => store.unsplit() },
    { id: "pane.focusLeft", group: "view", words: ["pane", "left"], enabled: () => isSplit(layout()), run: () => store.focusPane("left") },
    { id: "pane.focusRight", group: "view", words: ["pane", "right"], enabled: () => isSplit(layout()), run: () => store.focusPane("right") },
    { id: "pane.moveTabLeft", group: "view", words: ["move", "left"], enabled: () => store.canMoveActiveTo("left"), run: () => store.moveActiveTo("left") },
    { id: "pane.moveTabRight", group: "view", words: ["move", "right"], enabled: () => store.canMoveActiveTo("right"), run: () => store.moveActiveTo("right") },
    ...(["term.zoomIn", "term.zoomOut", "term.zoomReset"] as const).map((id): CommandDef => ({
      id, group: "view", words: ["terminal", "font"], enabled: () => active()?.kind === "terminal" && hasAction(id)(), run: () => action(id, active()),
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
      id: `tab.goto:${n}`, group: "session", inPalette: false, titleArgs: { n }, enabled: hasTabs,
      run: () => { const id = nthTab(layout(), n); if (id) store.activate(id); },
    })),
  ];

  const offs = defs.map((def) => {
    const forwarded = FORWARDED.has(def.id);
    const keyId = def.id.startsWith("tab.goto:") ? "tab.goto:" : def.id;
    const shortcut = defaultShortcut(def.id);
    const command: Command = {
      id: def.id,
      title: titleOf(keyId, def.titleArgs),
      group: def.group,
      keywords: keywordsOf(keyId, def.words ?? []),
      ...(shortcut ? { shortcut } : {}),
      ...(def.enabled ? { enabled: def.enabled } : {}),
      ...(def.inPalette === false ? { inPalette: false } : {}),
      run: () => (forwarded && store.isTabWindow ? api?.windows.toFull(def.id).catch(() => null) : def.run()),
    };
    return registry.register(command);
  });
  return () => offs.forEach((off) => off());
}

/** The frame's own commands: AI, local shells, MCP, serial lines. */
export function registerFrameCommands(host: CommandHost, registry: CommandRegistry = commandRegistry): () => void {
  const { store, api } = host;
  const active = () => activeTab(store.getState().layout);
  const serialActive = () => { const t = active(); return t !== undefined && isSerial(t); };
  const viaAction = (id: string, group: CommandGroup, enabled: () => boolean = () => true): CommandDef => ({
    id, group, enabled: () => enabled() && actionHandler(id) !== undefined, run: () => action(id, active()),
  });
  const defs: CommandDef[] = [
    viaAction("ai.inline", "tools"),
    viaAction("ai.panel", "tools"),
    viaAction("ai.agent", "tools"),
    { id: "term.newLocalShell", group: "session", words: ["local", "shell"],
      enabled: () => (store.getState().policy as { terminalLocal?: { enabled?: unknown } } | null)?.terminalLocal?.enabled !== false,
      run: () => store.openLocalShell() },
    viaAction("mcp.cliTab", "tools"),
    viaAction("mcp.inbox", "tools"),
    { id: "aiAgent.stopAll", group: "tools", words: ["agent", "stop"], run: () => api?.aiAgent.stopAll().catch(() => undefined) },
    viaAction("serial.sendBreak", "session", serialActive),
    viaAction("serial.dtr", "session", serialActive),
    viaAction("serial.rts", "session", serialActive),
    viaAction("serial.reconfigure", "session", serialActive),
    viaAction("serial.reconnect", "session", serialActive),
    viaAction("serial.quick", "session", () => (store.getState().policy as { serial?: { allow?: unknown } } | null)?.serial?.allow !== false),
  ];
  const offs = defs.map((def) => {
    const shortcut = defaultShortcut(def.id);
    return registry.register({
      id: def.id,
      title: titleOf(def.id),
      group: def.group,
      keywords: keywordsOf(def.id, def.words ?? []),
      ...(shortcut ? { shortcut } : {}),
      ...(def.enabled ? { enabled: def.enabled } : {}),
      run: def.run,
    });
  });
  return () => offs.forEach((off) => off());
}

const ENVIRONMENT_LABELS: Readonly<Record<string, string>> = { prod: "prod", stage: "stage", dev: "dev", test: "test" };

/** One command per catalogue server, path favourite and settings row; kept in step with the data. */
export function registerDataCommands(store: FrameStore, registry: CommandRegistry = commandRegistry): () => void {
  const registered = new Map<string, () => void>();
  let lastTree: unknown = null;
  let lastBookmarks: unknown = null;
  const sync = () => {
    const { tree, bookmarks } = store.getState();
    if (tree === lastTree && bookmarks === lastBookmarks) return;
    lastTree = tree;
    lastBookmarks = bookmarks;
    const wanted = new Map<string, Command>();
    for (const server of tree.servers) {
      const id = `server.connect:${server.id}`;
      wanted.set(id, {
        id,
        title: () => translate("shell.app.serverOpenCommand", { name: server.name || server.host }),
        group: "server",
        keywords: [server.host, ...(server.tags ?? []), ...(server.environment ? [ENVIRONMENT_LABELS[server.environment] ?? server.environment] : [])],
        run: () => store.openServer(server.id),
      });
    }
    for (const bookmark of bookmarks) {
      if (typeof bookmark.id !== "string") continue;
      const id = `bookmark.open:${bookmark.id}`;
      const title = typeof bookmark.name === "string" && bookmark.name ? bookmark.name : String(bookmark.path ?? bookmark.id);
      wanted.set(id, {
        id, title, group: "bookmark", keywords: typeof bookmark.path === "string" ? [bookmark.path] : [],
        enabled: () => actionHandler("bookmark.open") !== undefined,
        run: () => action("bookmark.open", bookmark),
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
  const off = store.subscribe(sync);
  return () => {
    off();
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

