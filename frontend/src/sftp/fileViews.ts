import { activeTab, findTab, type PaneLayout } from "../panes/layout";
import type { TabRecord } from "../tabs/tab";

/** The SSH terminal whose server the side panel shows: the terminal focused last. */
export function sideTerminal(layout: Pick<PaneLayout, "tabs" | "lastTerminal">): TabRecord | null {
  const tab = layout.lastTerminal ? findTab(layout as PaneLayout, layout.lastTerminal) : undefined;
  return tab && tab.kind === "terminal" && !tab.transport ? tab : null;
}

/**
 * The file view that the favourite commands act on: the active file-browser
 * tab, else the side panel of a connected terminal; null when neither can be used.
 */
export function favoritesView(layout: PaneLayout): { readonly tabId: string; readonly side: boolean } | null {
  const active = activeTab(layout);
  if (active?.kind === "sftp") return { tabId: active.id, side: false };
  const terminal = sideTerminal(layout);
  return terminal && terminal.state === "connected" && terminal.sessionId ? { tabId: terminal.id, side: true } : null;
}
