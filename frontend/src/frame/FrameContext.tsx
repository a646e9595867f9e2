import { createContext, useContext, useSyncExternalStore } from "react";
import type { FrameState, FrameStore } from "./store";

const FrameContext = createContext<FrameStore | null>(null);

export const FrameProvider = FrameContext.Provider;

/** The window frame's store; views inside the frame use it to open tabs and read the shared data. */
export function useFrameStore(): FrameStore {
  const store = useContext(FrameContext);
  if (!store) throw new Error("useFrameStore must be used inside the window frame");
  return store;
}

/** The frame's state, re-rendering on every change. */
export function useFrameState(): FrameState {
  const store = useFrameStore();
  return useSyncExternalStore(store.subscribe, store.getState);
}
