/*
 * The serial tab commands (Break, DTR, RTS, line settings, reconnect, quick
 * connection, duplicate) and the one serial dialog a window shows at a time.
 * The commands act on the given tab, else the active one.
 */
import { getCommand } from "../commands/registry";
import { actionHandler, registerAction } from "../frame/registrations";
import type { FrameStore } from "../frame/store";
import { translate } from "../i18n";
import type { Facade } from "../ipc/facade";
import { activeTab, findTab } from "../panes/layout";
import { isSerial, type TabRecord } from "../tabs/tab";
import type { MenuEntry } from "../ui/ContextMenu";
import { errorText } from "../terminal/sessionCore";
import { readLiveRows, type ErrorNotice, type LiveRow } from "./model";

export type SerialDialog =
  | { readonly type: "error"; readonly notice: ErrorNotice }
  | { readonly type: "quick"; readonly port?: string }
  | { readonly type: "reconfigure"; readonly tabId: string }
  | { readonly type: "duplicate"; readonly tab: TabRecord }
  | { readonly type: "save"; readonly tab: TabRecord };

let dialog: SerialDialog | null = null;
const listeners = new Set<() => void>();

export const currentDialog = () => dialog;
export function onDialogChange(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
export function setDialog(next: SerialDialog | null): void {
  dialog = next;
  for (const l of [...listeners]) l();
}

export const showSerialError = (notice: ErrorNotice) => setDialog({ type: "error", notice });

/** The live rows the status line shows, by session id; a line change updates its row at once. */
const rows = new Map<string, LiveRow>();
const rowListeners = new Set<() => void>();
export const liveRow = (sessionId: string | null | undefined) => (sessionId ? rows.get(sessionId) : undefined);
export function onRowsChange(listener: () => void): () => void {
  rowListeners.add(listener);
  return () => rowListeners.delete(listener);
}
export function keepRows(list: readonly LiveRow[]): void {
  rows.clear();
  for (const row of list) rows.set(row.sessionId, row);
  for (const l of [...rowListeners]) l();
}
function patchRow(sessionId: string, patch: Partial<LiveRow>): void {
  const row = rows.get(sessionId);
  if (!row) return;
  rows.set(sessionId, { ...row, ...patch });
  for (const l of [...rowListeners]) l();
}

const TOAST_MS = 1800;

function serialTab(store: FrameStore, given: unknown): TabRecord | null {
  const tab = typeof given === "object" && given !== null && typeof (given as TabRecord).id === "string"
    ? findTab(store.getState().layout, (given as TabRecord).id) ?? null
    : activeTab(store.getState().layout) ?? null;
  return tab && isSerial(tab) ? tab : null;
}

async function toggleLine(store: FrameStore, api: Facade, tab: TabRecord, name: "dtr" | "rts"): Promise<void> {
  const id = tab.sessionId;
  if (!id) return;
  const live = readLiveRows(await api.serial.listLive().catch(() => [])).find((r) => r.sessionId === id);
  const raised = live?.[name] ?? true;
  try {
    const answer = (await api.serial.setLines(id, { [name]: !raised })) as { dtr?: unknown; rts?: unknown } | null;
    const dtr = answer?.dtr === true;
    const rts = answer?.rts === true;
    const state = (on: boolean) => translate(on ? "shell.app.stateOn" : "shell.app.stateOff");
    store.toast({ tone: "info", text: `DTR ${state(dtr)} · RTS ${state(rts)}`, duration: TOAST_MS });
    patchRow(id, { dtr, rts });
  } catch (error) {
    store.toast({ tone: "error", text: errorText(error) });
  }
}

/** Registers the serial actions for this window; returns their removal. */
export function installSerialActions(store: FrameStore, api: Facade): () => void {
  const withSession = (run: (tab: TabRecord & { sessionId: string }) => unknown) => (given?: unknown) => {
    const tab = serialTab(store, given);
    if (tab?.sessionId) return run(tab as TabRecord & { sessionId: string });
    return undefined;
  };
  const offs = [
    registerAction("serial.sendBreak", withSession((tab) => api.serial.sendBreak(tab.sessionId).then(
      () => store.toast({ tone: "info", text: translate("shell.app.breakSent"), duration: TOAST_MS }),
      (error: unknown) => store.toast({ tone: "error", text: errorText(error) }),
    ))),
    registerAction("serial.dtr", withSession((tab) => toggleLine(store, api, tab, "dtr"))),
    registerAction("serial.rts", withSession((tab) => toggleLine(store, api, tab, "rts"))),
    registerAction("serial.reconfigure", withSession((tab) => setDialog({ type: "reconfigure", tabId: tab.id }))),
    registerAction("serial.reconnect", (given?: unknown) => {
      const tab = serialTab(store, given);
      if (tab) store.updateTab(tab.id, { reconnectKey: (tab.reconnectKey ?? 0) + 1 });
    }),
    registerAction("serial.quick", (given?: unknown) => {
      const port = (given as { port?: unknown } | null | undefined)?.port;
      setDialog({ type: "quick", ...(typeof port === "string" && port !== "" ? { port } : {}) });
    }),
    registerAction("serial.duplicate", (given?: unknown) => {
      const tab = serialTab(store, given);
      if (tab) setDialog({ type: "duplicate", tab });
    }),
  ];
  return () => offs.forEach((off) => off());
}

/** The serial items of a serial terminal's context menu; each needs a session. */
export function serialMenuEntries(store: FrameStore, tabId: string, sessionId: string | null): MenuEntry[] {
  const run = (action: string) => () => {
    const tab = findTab(store.getState().layout, tabId);
    if (tab) void actionHandler(action)?.(tab);
  };
  const none = sessionId === null;
  const breakKeys = getCommand("serial.sendBreak")?.shortcut?.keys;
  return [
    { label: `${translate("terminal.menu.serialBreak")}${breakKeys ? ` (${breakKeys})` : ""}`, separatorBefore: true, disabled: none, run: run("serial.sendBreak") },
    { label: translate("terminal.menu.serialDtr"), disabled: none, run: run("serial.dtr") },
    { label: translate("terminal.menu.serialRts"), disabled: none, run: run("serial.rts") },
    { label: translate("terminal.menu.serialConfig"), disabled: none, run: run("serial.reconfigure") },
  ];
}
