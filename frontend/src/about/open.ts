import { useSyncExternalStore, type ComponentType } from "react";
import type { Facade } from "../ipc/facade";

/*
 * Whether this window shows its About dialog (one at a time), and the update
 * panel that the updates area places inside it.
 */

function cell<T>(initial: T) {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next: T): void {
      if (Object.is(value, next)) return;
      value = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

const open = cell(false);

/** Opens the dialog; while it is open this changes nothing. */
export const openAbout = (): void => open.set(true);
export const closeAbout = (): void => open.set(false);
export const useAboutOpen = (): boolean => useSyncExternalStore(open.subscribe, open.get);

export interface UpdatePanelProps {
  readonly api: Facade;
}

const panel = cell<ComponentType<UpdatePanelProps> | undefined>(undefined);

/** The updates area's panel, shown after the fact rows; the returned function removes it while it is still the same. */
export function registerAboutUpdatePanel(component: ComponentType<UpdatePanelProps>): () => void {
  panel.set(component);
  return () => {
    if (panel.get() === component) panel.set(undefined);
  };
}

export const useAboutUpdatePanel = () => useSyncExternalStore(panel.subscribe, panel.get);
