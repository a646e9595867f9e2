import { useSyncExternalStore } from "react";
import { commandRegistry, type ResolvedCommand } from "./registry";

let version = 0;
commandRegistry.onChange(() => {
  version++;
});
const subscribe = (notify: () => void) => commandRegistry.onChange(notify);
const snapshot = () => version;

/** Renders again whenever the registry changes, for a view that reads only a few commands. */
export function useCommandsVersion(): number {
  return useSyncExternalStore(subscribe, snapshot);
}

/**
 * The listed commands. Their conditions are read at each render, so a view
 * that also follows the frame's state shows them current.
 */
export function useCommands(): readonly ResolvedCommand[] {
  useCommandsVersion();
  return commandRegistry.list();
}
