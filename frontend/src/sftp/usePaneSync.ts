import { useMemo, useRef, type RefObject } from "react";
import type { PaneHandle } from "./FilePane";
import type { SideOps } from "./sideOps";
import { useBrowseSync, type BrowseSync, type MissingAnswer, type SyncPane } from "./useBrowseSync";

function syncPane(ref: RefObject<PaneHandle | null>, ops: () => SideOps | null): SyncPane {
  return {
    current: () => ref.current?.currentPath() ?? null,
    goQuiet: async (p: string) => (await ref.current?.goTo(p, true)) ?? false,
    exists: async (p: string) => {
      const o = ops();
      return o ? o.list(p).then(() => true, () => false) : false;
    },
    mkdir: async (p: string) => {
      const o = ops();
      if (o) await o.mkdir(p);
    },
  };
}

/** Browse sync between a view's local pane and its remote pane, whose operations come and go with the connection. */
export function usePaneSync(panes: { local: RefObject<PaneHandle | null>; remote: RefObject<PaneHandle | null> },
  ops: { local: SideOps; remote: SideOps | null }, notifyOutside: () => void,
  askMissing: (path: string, create: () => Promise<void>) => Promise<MissingAnswer>): BrowseSync {
  const remoteOps = useRef(ops.remote);
  remoteOps.current = ops.remote;
  const synced = useMemo(() => ({
    local: syncPane(panes.local, () => ops.local),
    remote: syncPane(panes.remote, () => remoteOps.current),
  }), [ops.local]);
  return useBrowseSync(synced, notifyOutside, askMissing);
}
