import { useEffect, useSyncExternalStore } from "react";
import { translate } from "../i18n";
import { useFrameStore } from "../frame/FrameContext";
import type { FrameStore } from "../frame/store";
import { isSerial, type TabRecord } from "../tabs/tab";
import { keepOpenCounts, TunnelStore, type TunnelSnapshot } from "./model";

/** Terminal tabs per server id (serial lines do not count). */
export function terminalTabsByServer(tabs: readonly TabRecord[]): Map<string, number> {
  const out = new Map<string, number>();
  for (const tab of tabs) {
    if (tab.kind !== "terminal" || isSerial(tab) || tab.serverId === "") continue;
    out.set(tab.serverId, (out.get(tab.serverId) ?? 0) + 1);
  }
  return out;
}

interface Held {
  readonly store: TunnelStore;
  users: number;
  stop: (() => void) | null;
}

const held = new WeakMap<FrameStore, Held>();

function heldFor(frame: FrameStore): Held {
  let h = held.get(frame);
  if (!h) {
    h = { store: new TunnelStore(), users: 0, stop: null };
    held.set(frame, h);
  }
  return h;
}

/** Follows the tunnels for the window and tells when a server's last terminal tab closes while its tunnels stay open. */
function follow(frame: FrameStore, store: TunnelStore): () => void {
  const api = frame.api;
  const offStore = api ? store.start(api.tunnels) : () => undefined;
  let layout = frame.getState().layout;
  let servers = new Set(terminalTabsByServer(layout.tabs).keys());
  const offFrame = frame.subscribe(() => {
    const next = frame.getState().layout;
    if (next === layout) return;
    layout = next;
    const now = new Set(terminalTabsByServer(next.tabs).keys());
    for (const n of keepOpenCounts(servers, now, store.getSnapshot().list)) {
      frame.toast({ tone: "info", text: translate("tunnel.tunnelModel.keepOpenNotice", { n }) });
    }
    servers = now;
  });
  return () => {
    offStore();
    offFrame();
  };
}

/** The window's tunnel store, following the back end while any view of the window uses it. */
export function useWindowTunnels(): { readonly store: TunnelStore; readonly snapshot: TunnelSnapshot } {
  const frame = useFrameStore();
  const h = heldFor(frame);
  useEffect(() => {
    h.users++;
    if (h.users === 1) h.stop = follow(frame, h.store);
    return () => {
      h.users--;
      if (h.users === 0) {
        h.stop?.();
        h.stop = null;
      }
    };
  }, [frame, h]);
  const snapshot = useSyncExternalStore(h.store.subscribe, h.store.getSnapshot);
  return { store: h.store, snapshot };
}
