import { useEffect, useMemo } from "react";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { registerFrameSlot, registerStatusItem } from "../frame/registrations";
import { ConflictHost } from "./ConflictHost";
import { installTransferQueue, TransferQueueState } from "./queueState";
import { TransferStatusItem } from "./TransferIndicators";

/** The window's transfer queue copy and its conflict questions, for as long as the frame lives. */
function WindowTransfers() {
  const api = useFrameStore().api;
  const state = useMemo(() => (api ? new TransferQueueState(api) : null), [api]);
  useEffect(() => {
    if (!state) return;
    const uninstall = installTransferQueue(state);
    const stop = state.start();
    return () => {
      stop();
      uninstall();
    };
  }, [state]);
  return api ? <ConflictHost api={api} /> : null;
}

function TransfersStatus() {
  const store = useFrameStore();
  const { layout } = useFrameState();
  return <TransferStatusItem tabs={layout.tabs} activate={(id) => store.activate(id)} />;
}

registerFrameSlot("transfers", WindowTransfers);
registerStatusItem("transfers", { order: 10, component: TransfersStatus });
