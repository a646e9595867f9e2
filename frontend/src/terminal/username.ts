import type { FrameStore } from "../frame/store";
import { translate } from "../i18n";
import type { TabRecord } from "../tabs/tab";

/**
 * The user name for an SSH server saved without one, asked as its editor
 * promises; undefined when the server has one (or the tab is no SSH tab),
 * null when the user cancels.
 */
export async function askUsername(store: FrameStore, tab: TabRecord): Promise<string | null | undefined> {
  if (tab.transport) return undefined;
  const server = store.server(tab.serverId);
  if (!server || (server.username ?? "").trim() !== "") return undefined;
  const host = server.host.includes(":") ? `[${server.host}]` : server.host;
  const address = `${host}${server.port === 22 ? "" : `:${server.port}`}`;
  const typed = await store.prompt(
    translate("terminal.terminalView.usernameTitle", { name: server.name || server.host }),
    translate("shell.app.usernameLabel"), "", `${translate("shell.app.connectTo")} ${address}`,
  );
  return typed === null || typed.trim() === "" ? null : typed.trim();
}
