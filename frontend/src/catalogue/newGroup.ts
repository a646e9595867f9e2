import { translate } from "../i18n";
import { displayError } from "../ipc/request";
import type { FrameStore } from "../frame/store";

/** Asks for a name and saves a new group under the parent (null for the top level). */
export async function newGroup(store: FrameStore, parentId: string | null): Promise<void> {
  const api = store.api;
  if (!api) return;
  const name = await store.prompt(translate("shell.tree.newGroupTitle"), translate("shell.tree.groupNameLabel"), "");
  if (name === null || name.trim() === "") return;
  try {
    store.acceptTree(await api.servers.saveGroup({ id: "", name: name.trim(), parentId, order: 0 }));
  } catch (error) {
    store.toast({ tone: "error", text: displayError(error) });
  }
}
