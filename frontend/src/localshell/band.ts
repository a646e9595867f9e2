/*
 * The band of an AI tool tab: the state of its MCP link as one chip, and
 * whether bands start collapsed.
 */
import { translate } from "../i18n";
import type { ClientRecord, McpStatus } from "../mcp/model";

export type ChipTone = "neutral" | "success" | "warning";

export interface BandChip {
  readonly text: string;
  readonly tone: ChipTone;
  readonly tooltip: string | null;
}

export interface CliTabLink {
  /** The session id the start answered. */
  readonly ptyId: string;
  readonly attached: boolean;
  readonly note: string | null;
}

const COLLAPSED = "varnhelm.mcp.tabBandCollapsed";

/** The registry's client of the tab: its temporary tab id is the session id, or the session id without "lp-". */
export function tabClient(clients: readonly ClientRecord[], ptyId: string): ClientRecord | null {
  return clients.find((c) => c.temporary !== undefined && (c.temporary.tabId === ptyId || `lp-${c.temporary.tabId}` === ptyId)) ?? null;
}

export function bandChip(status: McpStatus | null, clients: readonly ClientRecord[], tab: CliTabLink): BandChip {
  if (status?.policy?.allowCliTab === false) return { text: translate("mcp.cliBand.chipPolicy"), tone: "neutral", tooltip: null };
  if (status?.enabled !== true) {
    return { text: translate("mcp.cliBand.chipOff"), tone: "neutral", tooltip: translate("mcp.cliBand.chipOffTip") };
  }
  if (!tab.attached) {
    return {
      text: translate("mcp.cliBand.chipNotConnected"), tone: "neutral",
      tooltip: tab.note !== null && tab.note !== "" ? tab.note : translate("mcp.cliBand.chipNoAuto"),
    };
  }
  const client = tabClient(clients, tab.ptyId);
  if (client !== null && client.connections > 0) {
    return { text: translate("mcp.cliBand.chipConnected"), tone: "success", tooltip: translate("mcp.cliBand.chipRequests", { requests: client.requests }) };
  }
  return { text: translate("mcp.cliBand.chipWaiting"), tone: "neutral", tooltip: null };
}

export function bandStartsCollapsed(): boolean {
  try {
    return localStorage.getItem(COLLAPSED) === "1";
  } catch {
    return false;
  }
}

export function rememberBandCollapsed(collapsed: boolean): void {
  try {
    localStorage.setItem(COLLAPSED, collapsed ? "1" : "0");
  } catch {
    // Not kept: bands shown later start as before.
  }
}
