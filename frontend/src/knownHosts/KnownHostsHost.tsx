import { useFrameStore } from "../frame/FrameContext";
import { lazyView } from "../ui/lazyView";
import { closeKnownHosts, useKnownHostsOpen } from "./open";

const KnownHostsDialog = lazyView(() => import("./KnownHostsDialog").then((m) => m.KnownHostsDialog), null);

/** The window's trusted-hosts dialog while it is open. */
export function KnownHostsHost() {
  const { api } = useFrameStore();
  const open = useKnownHostsOpen();
  return open && api ? <KnownHostsDialog api={api} onClose={closeKnownHosts} /> : null;
}
