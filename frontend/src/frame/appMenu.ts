import { onLanguageChange, translate } from "../i18n";
import { displayChord } from "../commands/chords";
import type { CommandRegistry, ResolvedCommand } from "../commands/registry";

/** The application's menus: "-" is a separator, "@prefix:" every registered command with that prefix. */
export const MENU_DEFS: readonly { readonly id: string; readonly labelKey: string; readonly items: readonly string[] }[] = [
  { id: "file", labelKey: "shell.menu.file", items: [
    "file.newServer", "file.newGroup", "term.newLocalShell", "-", "backup.exportSettings", "backup.exportVault", "backup.import",
    "backup.importSshConfig", "-", "settings.open", "-", "app.quit",
  ] },
  { id: "session", labelKey: "shell.menu.session", items: [
    "session.sftp", "-", "tab.next", "tab.prev", "tab.duplicate", "tab.close", "tab.closeOthers", "tab.closeRight", "tab.closeAll",
  ] },
  { id: "view", labelKey: "shell.menu.view", items: [
    "palette.open", "sidebar.toggle", "view.sessions", "view.files", "-", "view.split", "view.unsplit", "-",
    "view.density.compact", "view.density.normal", "view.density.comfortable", "-", "view.zoom.in", "view.zoom.out",
    "view.zoom.reset", "-", "view.workspace.simple", "view.workspace.card",
  ] },
  { id: "bookmarks", labelKey: "shell.menu.bookmarks", items: ["bookmark.save", "bookmark.manage", "-", "@bookmark.open:"] },
  { id: "tools", labelKey: "shell.menu.tools", items: ["tools.batch", "tools.logs", "tools.vault", "tools.hostKeys", "tools.themeEditor"] },
  { id: "help", labelKey: "shell.menu.help", items: ["help.guide", "help.diagExport", "-", "help.update", "-", "help.about"] },
];

export interface MenuItem {
  readonly id: string;
  readonly label: string;
  readonly shortcut?: string;
  readonly disabled: boolean;
  /** Why a disabled item is off. */
  readonly reason?: string;
  readonly separatorBefore: boolean;
}

export interface Menu {
  readonly id: string;
  readonly label: string;
  readonly items: readonly MenuItem[];
}

/**
 * A command's title without the "Group: " the palette shows before it: under
 * its menu the group is said already.
 */
export function menuLabel(command: Pick<ResolvedCommand, "title" | "group">): string {
  const prefix = `${translate(`shell.commandGroup.${command.group}`)}: `;
  if (!command.title.startsWith(prefix) || command.title.length === prefix.length) return command.title;
  const rest = command.title.slice(prefix.length);
  return rest.charAt(0).toLocaleUpperCase() + rest.slice(1);
}

/** The menus from the registered commands; ids in `exclude` and unknown ids are left out. */
export function buildMenus(commands: readonly ResolvedCommand[], mac: boolean, exclude: ReadonlySet<string> = new Set()): Menu[] {
  const byId = new Map(commands.map((c) => [c.id, c]));
  return MENU_DEFS.map((def) => {
    const entries = def.items.flatMap((entry) =>
      entry.startsWith("@") ? commands.filter((c) => c.id.startsWith(entry.slice(1))).map((c) => c.id) : [entry],
    );
    const items: MenuItem[] = [];
    let separator = false;
    for (const entry of entries) {
      if (entry === "-") {
        separator = true;
        continue;
      }
      const command = byId.get(entry);
      if (exclude.has(entry) || !command) continue;
      items.push({
        id: command.id,
        label: menuLabel(command),
        ...(command.shortcut?.keys ? { shortcut: displayChord(command.shortcut.keys, mac) } : {}),
        disabled: !command.enabled,
        ...(!command.enabled && command.disabledReason ? { reason: command.disabledReason } : {}),
        separatorBefore: separator && items.length > 0,
      });
      separator = false;
    }
    return { id: def.id, label: translate(def.labelKey), items };
  });
}

const NATIVE_LABELS = [
  "services", "hide", "hideOthers", "showAll", "edit", "undo", "redo", "cut", "copy", "paste", "selectAll", "window",
  "minimize", "zoom",
] as const;
const APP_ITEMS = { about: "help.about", settings: "settings.open", quit: "app.quit" } as const;

/** The application-menu model for a platform whose menu bar lives outside the window. */
export function buildMenuModel(commands: readonly ResolvedCommand[], mac: boolean): Record<string, unknown> {
  const byId = new Map(commands.map((c) => [c.id, c]));
  const labels = Object.fromEntries(NATIVE_LABELS.map((k) => [k, translate(`shell.nativeMenu.${k}`, { name: "Varnhelm" })]));
  const app = Object.fromEntries(Object.entries(APP_ITEMS).map(([k, id]) => { const c = byId.get(id); return [k, c ? menuLabel(c) : id]; }));
  const menus = buildMenus(commands, mac, new Set(Object.values(APP_ITEMS)))
    .filter((m) => m.items.length > 0)
    .map((m) => ({
      id: m.id,
      label: m.label,
      items: m.items.map((i) => ({ id: i.id, label: i.label, enabled: !i.disabled, separatorBefore: i.separatorBefore })),
    }));
  return { appName: "Varnhelm", labels, app, menus };
}

const MODEL_DELAY_MS = 150;

/**
 * Keeps the native menu model in step (only where the window reports macOS):
 * sent at once, on language changes, and 150 ms after the last registry change
 * or focus gain; only when its text changed.
 */
export function syncMenuModel(registry: CommandRegistry, send: (model: unknown) => void, win: Window = window): () => void {
  let last = "";
  let timer: ReturnType<typeof setTimeout> | null = null;
  const push = () => {
    timer = null;
    const model = buildMenuModel(registry.list(), true);
    const text = JSON.stringify(model);
    if (text === last) return;
    last = text;
    send(model);
  };
  const soon = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(push, MODEL_DELAY_MS);
  };
  push();
  const offs = [registry.onChange(soon), onLanguageChange(push)];
  win.addEventListener("focus", soon);
  return () => {
    offs.forEach((off) => off());
    win.removeEventListener("focus", soon);
    if (timer !== null) clearTimeout(timer);
  };
}
