import { registerAction, registerFrameSlot } from "../frame/registrations";
import { newLocalDraft, newServerDraft } from "./draft";
import { openEditor } from "./opening";
import { ServerEditorHost } from "./ServerEditorHost";
import type { TabId } from "./validate";

const TABS: readonly TabId[] = ["connection", "extras", "terminal", "display", "device", "tunnels", "advanced"];
const groupOf = (value: unknown) => (typeof value === "string" && value !== "" ? value : null);
const tabOf = (value: unknown) => (TABS as readonly unknown[]).includes(value) ? { startTab: value as TabId } : {};

registerFrameSlot("serverEditor", ServerEditorHost);

/** A new server, optionally inside a group. */
registerAction("file.newServer", (groupId?: unknown) => openEditor({ kind: "new", draft: newServerDraft(groupOf(groupId)) }));

/** Edits a stored server by id, optionally opening on a tab ("tunnels" from the tunnels panel) with a field focused. */
registerAction("server.edit", (id: unknown, tab?: unknown, field?: unknown) => {
  const startField = typeof field === "string" && field !== "" ? { startField: field } : {};
  if (typeof id === "string" && id !== "") openEditor({ kind: "edit", id, ...tabOf(tab), ...startField });
});

/** A new local-shell entry, optionally inside a group. */
registerAction("server.newLocalShell", (groupId?: unknown) => openEditor({ kind: "local", draft: newLocalDraft(groupOf(groupId)) }));
