/*
 * Which view the AI panel of a window shows: the chat, the agent or the MCP requests.
 * Other views (the status chips, the back end's "focusInbox") switch it.
 */
import { useSyncExternalStore } from "react";
import type { FrameStore } from "../frame/store";

export type PanelMode = "chat" | "agent" | "inbox";

interface ModeCell {
  mode: PanelMode;
  readonly listeners: Set<() => void>;
}

const cells = new WeakMap<FrameStore, ModeCell>();

function cellOf(frame: FrameStore): ModeCell {
  let cell = cells.get(frame);
  if (!cell) {
    cell = { mode: "chat", listeners: new Set() };
    cells.set(frame, cell);
  }
  return cell;
}

export function setPanelMode(frame: FrameStore, mode: PanelMode): void {
  const cell = cellOf(frame);
  if (cell.mode === mode) return;
  cell.mode = mode;
  for (const l of [...cell.listeners]) l();
}

/** Shows the MCP requests in the AI panel and opens the panel. */
export function openRequests(frame: FrameStore): void {
  setPanelMode(frame, "inbox");
  frame.selectSidebar("ai");
}

/** Shows the agent in the AI panel and opens the panel. */
export function openAgent(frame: FrameStore): void {
  setPanelMode(frame, "agent");
  frame.selectSidebar("ai");
}

export function usePanelMode(frame: FrameStore): PanelMode {
  const cell = cellOf(frame);
  return useSyncExternalStore(
    (listener) => {
      cell.listeners.add(listener);
      return () => cell.listeners.delete(listener);
    },
    () => cell.mode,
  );
}
