import { useMemo } from "react";
import { useFrameState } from "../frame/FrameContext";
import { serverRows, type ServerRow } from "./model";

/** The scope editor's servers: the window's catalogue, marked where an SSH tab of the server is open. */
export function useServerRows(): ServerRow[] {
  const { tree, layout } = useFrameState();
  return useMemo(() => {
    const open = new Set(layout.tabs.filter((tab) => tab.kind === "terminal" && tab.transport === undefined).map((tab) => tab.serverId));
    return serverRows(tree.servers, open);
  }, [tree, layout.tabs]);
}
