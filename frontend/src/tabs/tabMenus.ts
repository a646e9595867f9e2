import { translate } from "../i18n";
import { commandKeyText, runCommand } from "../commands/registry";
import type { FrameStore } from "../frame/store";
import { actionHandler } from "../frame/registrations";
import { isSplit, paneOf, paneTabs, type SplitSide } from "../panes/layout";
import type { MenuEntry } from "../ui/ContextMenu";
import { kindRefusal } from "./moves";
import { isSerial, type TabRecord } from "./tab";
import { windowLabel } from "../ipc/request";

const SIDES: readonly [SplitSide, string][] = [
  ["right", "shell.app.sideRight"], ["left", "shell.app.sideLeft"], ["bottom", "shell.app.sideBelow"], ["top", "shell.app.sideAbove"],
];

/** The tab menu (right click on a tab), in its fixed order. */
export function tabMenuEntries(store: FrameStore, tab: TabRecord, area: () => { width: number; height: number }): MenuEntry[] {
  const layout = store.getState().layout;
  const serial = isSerial(tab);
  const inPane = paneTabs(layout, paneOf(tab));
  const at = inPane.findIndex((t) => t.id === tab.id);
  const entries: MenuEntry[] = [];
  // Keys act on the active tab, the menu on the tab it was opened on: the entries name the key all the same.
  const keyOf = (id: string) => {
    const shortcut = commandKeyText(id, store.mac);
    return shortcut ? { shortcut } : {};
  };
  const serialCommand = (id: string) => () => {
    store.activate(tab.id);
    void runCommand(id);
  };
  if ((tab.kind === "terminal" || tab.kind === "sftp") && !serial && tab.serverId && !tab.transport) {
    entries.push({ label: translate("shell.app.openFileBrowser"), run: () => store.openSftp(tab.serverId) });
  }
  if (tab.kind === "terminal" || tab.kind === "remote") {
    entries.push({ label: translate("shell.app.reconnect"), run: () => store.updateTab(tab.id, { reconnectKey: (tab.reconnectKey ?? 0) + 1 }) });
  }
  if (serial) {
    entries.push(
      { label: translate("shell.app.menuSendBreak"), run: serialCommand("serial.sendBreak"), disabled: !actionHandler("serial.sendBreak") },
      { label: translate("shell.app.menuToggleDtr"), run: serialCommand("serial.dtr"), disabled: !actionHandler("serial.dtr") },
      { label: translate("shell.app.menuToggleRts"), run: serialCommand("serial.rts"), disabled: !actionHandler("serial.rts") },
      { label: translate("shell.app.menuChangeLineSettings"), run: serialCommand("serial.reconfigure"), disabled: !actionHandler("serial.reconfigure") },
    );
  }
  if (tab.kind === "terminal" || tab.kind === "sftp" || tab.kind === "remote") {
    entries.push({ label: translate("shell.app.renameTab"), run: () => void store.renameTab(tab.id) });
  }
  if (tab.kind !== "settings" && tab.kind !== "theme" && tab.kind !== "import") {
    entries.push(serial
      ? { label: translate("shell.app.duplicateTabSerial"), run: () => store.duplicateTab(tab.id), disabled: !actionHandler("serial.duplicate") }
      : { label: translate("shell.app.duplicateTab"), run: () => store.duplicateTab(tab.id), ...keyOf("tab.duplicate") });
  }
  if (isSplit(layout)) {
    entries.push({ label: translate("shell.app.moveToOtherPane"), run: () => store.moveToOtherPane(tab.id) });
  } else {
    entries.push(
      { label: translate("shell.app.splitRight"), run: () => store.split(tab.id, "right", area()), ...keyOf("view.split") },
      { label: translate("shell.app.splitLeft"), run: () => store.split(tab.id, "left", area()), ...keyOf("view.splitLeft") },
      { label: translate("shell.app.splitBottom"), run: () => store.split(tab.id, "bottom", area()) },
      { label: translate("shell.app.splitTop"), run: () => store.split(tab.id, "top", area()) },
      {
        label: translate("shell.app.duplicateAndSplit"),
        disabled: serial || tab.kind === "settings" || tab.kind === "theme" || tab.kind === "import",
        submenu: SIDES.map(([side, key]) => ({
          label: translate(key),
          run: () => {
            const copy = store.duplicateTab(tab.id);
            if (copy) store.split(copy, side, area());
          },
        })),
      },
    );
  }
  if (tab.kind !== "import") {
    const own = windowLabel();
    const others = store.getState().windows.filter((w) => w.label !== own);
    const refusal = kindRefusal(tab);
    const off = refusal ? { disabled: true, reason: translate(refusal) } : {};
    entries.push(
      { label: translate("shell.app.moveToNewWindow"), run: () => void store.moveToWindow(tab.id, { kind: "new" }), ...off },
      {
        label: translate("common.closeConfirmDialog.moveToOtherWindow"),
        ...off,
        submenu: others.map((w) => ({
          label: w.title || w.label,
          run: () => void store.moveToWindow(tab.id, { kind: "window", label: w.label }),
        })),
      },
    );
  }
  entries.push(
    { label: translate("common.action.close"), separatorBefore: true, run: () => void store.closeTab(tab.id) },
    { label: translate("shell.app.closeOthers"), disabled: inPane.length < 2, run: () => void store.closeMany("others", tab.id) },
    { label: translate("shell.app.closeRight"), disabled: at >= inPane.length - 1, run: () => void store.closeMany("right", tab.id) },
    { label: translate("shell.app.closePaneAll"), run: () => void store.closeMany("pane", tab.id) },
  );
  return entries;
}

/** The strip menu (right click on the empty strip). */
export function stripMenuEntries(store: FrameStore, shells: readonly { id: string; name: string }[] | null): MenuEntry[] {
  const layout = store.getState().layout;
  const policy = store.getState().policy as { terminalLocal?: { enabled?: unknown } } | null;
  // Local shells are offered only while the service and the policy allow them.
  const local = shells !== null && policy?.terminalLocal?.enabled !== false;
  return [
    { label: translate("shell.app.newTabQuick"), run: () => store.setPaletteOpen(true) },
    ...(local ? [{ label: translate("shell.app.newLocalShell"), run: () => store.openLocalShell() }] : []),
    ...(local && shells.length > 1
      ? shells.map((s) => ({ label: translate("shell.app.localShellItem", { label: s.name }), run: () => store.openLocalShell(s.id) }))
      : []),
    { label: translate("shell.app.newCliTab"), disabled: !actionHandler("mcp.cliTab"), run: () => void runCommand("mcp.cliTab") },
    ...(isSplit(layout) ? [{ label: translate("shell.app.unsplit"), run: () => store.unsplit() }] : []),
    { label: translate("shell.app.closeWindowAll"), disabled: layout.tabs.length === 0, run: () => void store.closeMany("window", null) },
  ];
}

/**
 * The installed shells from "localpty:shells" ({"enabled", "shells": [{"id", "label"}]}), as the strip menu
 * lists them; null when local shells are switched off.
 */
export function readShells(value: unknown): { id: string; name: string }[] | null {
  const answer = (typeof value === "object" && value !== null && !Array.isArray(value) ? value : {}) as { enabled?: unknown; shells?: unknown };
  if (answer.enabled === false) return null;
  const list = Array.isArray(value) ? value : Array.isArray(answer.shells) ? answer.shells : [];
  return list.flatMap((s) => {
    if (typeof s !== "object" || s === null) return [];
    const { id, name, label, path } = s as { id?: unknown; name?: unknown; label?: unknown; path?: unknown };
    const key = typeof id === "string" ? id : typeof path === "string" ? path : null;
    const shown = typeof label === "string" ? label : typeof name === "string" ? name : key;
    return key ? [{ id: key, name: shown ?? key }] : [];
  });
}
