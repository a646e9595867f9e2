import { useEffect, useRef, type RefObject } from "react";
import type { PaneHandle } from "./FilePane";

const RELOAD_AFTER_DONE_MS = 300;

/** The panes reload shortly after `doneCount`, the number of finished jobs, grows. */
export function useReloadAfterDone(doneCount: number, panes: readonly RefObject<PaneHandle | null>[]) {
  const lastDone = useRef(doneCount);
  useEffect(() => {
    const grew = doneCount > lastDone.current;
    lastDone.current = doneCount;
    if (!grew) return;
    const timer = setTimeout(() => {
      for (const pane of panes) pane.current?.refresh();
    }, RELOAD_AFTER_DONE_MS);
    return () => clearTimeout(timer);
  }, [doneCount]);
}
