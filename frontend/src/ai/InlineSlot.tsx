import { lazyView } from "../ui/lazyView";
import { useChatState, useChatStore } from "./windowStore";

const LazyBar = lazyView(() => import("./InlineBar").then((m) => m.InlineBar), null);

/** The inline AI bar of a terminal tab while the window's chat store has it open there. */
export function InlineSlot({ tabId }: { tabId: string }) {
  const store = useChatStore();
  const { inline } = useChatState(store);
  if (!inline || inline.tabId !== tabId) return null;
  return <LazyBar key={inline.opening} tabId={tabId} inline={inline} />;
}
