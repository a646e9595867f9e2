/*
 * Where imports start: the policy check, the source chooser and the import
 * tab. The backup page, the application actions and the vault's offer to
 * import a backup all come through here.
 */
import type { FrameStore } from "../frame/store";
import { translate } from "../i18n";
import { displayError } from "../ipc/request";
import { policyText } from "../settingsPanes/model";
import { allows, sourceLabel, type ImportSource, type SourceKind } from "./sections";
import type { Input } from "./pageModel";

let nonce = 0;

const kindAllowed = (store: FrameStore, kind: SourceKind): boolean => {
  const { policy } = store.getState();
  return kind === "orbackup" ? allows(policy, "settingsImport") || allows(policy, "vaultImport") : allows(policy, "importFromOtherTools");
};

const refuse = (store: FrameStore) =>
  store.toast({ tone: "error", text: policyText(store.getState().policy, "shell.app.policyBlocked") });

/** Opens the import tab, in front: the settings page it may have started from closes first, as its prompts must be seen. */
async function openTab(store: FrameStore, kind: SourceKind, path: string, includePasswords?: boolean): Promise<void> {
  if (!(await store.leaveSettings())) return;
  const source: ImportSource = { kind, path, ...(kind === "filezilla" ? { includePasswords: includePasswords === true } : {}) };
  store.openImport({ source, nonce: ++nonce + Math.random() }, translate("shell.app.importTabTitle", { source: sourceLabel(kind, translate) }));
}

/** Asks for the source of a kind and opens it in the import tab; a cancelled chooser ends quietly. */
export async function importFromKind(store: FrameStore, kind: SourceKind, input: Input = "file", includePasswords?: boolean): Promise<void> {
  if (!kindAllowed(store, kind)) {
    refuse(store);
    return;
  }
  if (!store.api) return;
  try {
    const path = await store.api.backup.chooseSource(kind, input);
    if (typeof path === "string" && path !== "") await openTab(store, kind, path, includePasswords);
  } catch (e) {
    store.toast({ tone: "error", text: displayError(e) });
  }
}

/** Opens a source the scan found. */
export async function importFound(store: FrameStore, kind: SourceKind, path: string, includePasswords?: boolean): Promise<void> {
  if (!allows(store.getState().policy, "importFromOtherTools")) {
    refuse(store);
    return;
  }
  await openTab(store, kind, path, includePasswords);
}
