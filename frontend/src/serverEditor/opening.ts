import type { Draft } from "./draft";
import type { TabId } from "./validate";

/** What the window asked the editor to show: a record by id, or a new draft. */
export type EditorRequest =
  | { readonly kind: "edit"; readonly id: string; readonly startTab?: TabId; readonly startField?: string }
  | { readonly kind: "new"; readonly draft: Draft; readonly startTab?: TabId }
  | { readonly kind: "local"; readonly draft: Draft | null; readonly id?: string };

/*
 * One editor per window: opening another record replaces the open one, which
 * the key (the record id, or "new") makes a fresh dialog.
 */
let current: { readonly request: EditorRequest; readonly seq: number } | null = null;
let seq = 0;
const listeners = new Set<() => void>();

function changed(): void {
  for (const l of [...listeners]) l();
}

export function openEditor(request: EditorRequest): void {
  current = { request, seq: ++seq };
  changed();
}

export function closeEditor(): void {
  current = null;
  changed();
}

export const editorRequest = () => current;

export function onEditorRequest(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}
