import { useSyncExternalStore } from "react";
import { commandRegistry, type ResolvedCommand } from "./registry";

let version = 0;
commandRegistry.onChange(() => {
  version++;
});
const subscribe = (notify: () => void) => commandRegistry.onChange(notify);
const snapshot = () => version;

/**
 * The listed commands. Their conditions are read at each render, so a view
 * that also follows the frame's state shows them current.
 */
export function useCommands(): readonly ResolvedCommand[] {
  useSyncExternalStore(subscribe, snapshot);
  return commandRegistry.list();
}
