import { offerTypedPassword } from "../prompts/typedPassword";
import { useMemo, useRef, useSyncExternalStore } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { actionHandler } from "../frame/registrations";
import type { Facade } from "../ipc/facade";
import type { FrameStore } from "../frame/store";
import { lazyView } from "../ui/lazyView";
import type { Draft } from "./draft";
import { saveRecord, type EditorEnv } from "./env";
import { closeEditor, editorRequest, onEditorRequest, openEditor } from "./opening";

const ServerEditor = lazyView(() => import("./ServerEditor").then((m) => m.ServerEditor), null);
const LocalShellEditor = lazyView(() => import("./LocalShellEditor").then((m) => m.LocalShellEditor), null);

/** A frame action of another area that answers yes or no; false when the area is not present. */
async function ask(id: string): Promise<boolean> {
  const handler = actionHandler(id);
  return handler ? (await handler()) === true : false;
}

function windowEnv(store: FrameStore, api: Facade): Omit<EditorEnv, "tree" | "settings" | "policy" | "vault" | "platform"> {
  return {
    api,
    async save(record) {
      const { tree, saved } = await saveRecord(api, store.getState().tree, record);
      store.acceptTree(tree);
      return saved;
    },
    connect(record: Draft, password?: string) {
      if (typeof record.id !== "string" || record.id === "") return;
      const text = (v: unknown) => (typeof v === "string" ? v : "");
      // Not saved: it answers this connection's first password question only.
      if (password) offerTypedPassword(text(record.host), text(record.username).trim(), password);
      store.connectSaved(record.id);
    },
    openRecord(id) {
      openEditor({ kind: "edit", id });
    },
    unlockVault: () => ask("vault.requestUnlock"),
    setupMasterPassword: () => ask("vault.requestMasterSetup"),
    openVaultKeys: (target) => void actionHandler("tools.vault")?.("keys", target),
    notice(tone, text) {
      store.toast({ tone, text });
    },
    close: closeEditor,
  };
}

/** The record an open request is about, found once: later catalogue changes do not replace the draft being edited. */
function useRequestedDraft(store: FrameStore, open: ReturnType<typeof editorRequest>): Draft | undefined {
  const found = useRef<{ seq: number; draft: Draft } | null>(null);
  if (!open) return undefined;
  if (found.current?.seq === open.seq) return found.current.draft;
  const { request } = open;
  const draft = request.kind === "edit" ? store.server(request.id)
    : request.kind === "local" ? request.draft ?? (request.id !== undefined ? store.server(request.id) : undefined)
    : request.draft;
  if (draft) found.current = { seq: open.seq, draft };
  return draft;
}

/** The open editor of the window, inside the frame. */
export function ServerEditorHost() {
  const store = useFrameStore();
  const state = useFrameState();
  const open = useSyncExternalStore(onEditorRequest, editorRequest);
  const api = store.api;
  const base = useMemo(() => (api ? windowEnv(store, api) : null), [store, api]);
  const draft = useRequestedDraft(store, open);
  if (!open || !base || !draft) return null;
  const env: EditorEnv = {
    ...base, tree: state.tree, settings: state.settings, policy: state.policy, vault: state.vault, vaultVersion: state.vaultVersion,
    ...(state.info.platform ? { platform: state.info.platform } : {}),
  };
  const { request } = open;
  if (request.kind === "local" || draft.protocol === "local") return <LocalShellEditor key={open.seq} draft={draft} env={env} />;
  const start = request.kind === "edit" && request.startField ? { startField: request.startField } : {};
  return <ServerEditor key={open.seq} draft={draft} env={env} {...(request.startTab ? { startTab: request.startTab } : {})} {...start} />;
}
