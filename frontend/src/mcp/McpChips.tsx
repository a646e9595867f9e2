/* The title bar's Requests badge and the status bar's MCP chip; either opens the requests in the AI panel. */
import { useEffect } from "react";
import { openRequests } from "../ai/panelMode";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { Icon } from "../ui/Icon";
import { mcpPendingOf, pendingOf } from "./inbox";
import { chipSummary } from "./model";
import { useMcp, useMcpStore } from "./store";
import "./mcp.css";

/** Starts the store and follows the back end's requests to show the inbox. */
function useChrome() {
  const frame = useFrameStore();
  const store = useMcpStore();
  const state = useMcp(store);
  useEffect(() => {
    if (!store) return undefined;
    void store.init();
    return store.onFocusInbox(() => openRequests(frame));
  }, [store, frame]);
  return { state, open: () => openRequests(frame) };
}

export function RequestsBadge() {
  const { t } = useI18n();
  const { state, open } = useChrome();
  const pending = pendingOf(state.inbox);
  if (pending === 0) return null;
  return (
    <button type="button" className="mcp-requests-badge" aria-label={t("mcp.chrome.waiting", { badge: pending })}
      data-tip={t("mcp.chrome.openRequests")} onClick={open}>
      {t("mcp.chrome.requests")} <span className="mcp-count">{pending}</span>
    </button>
  );
}

export function McpChip() {
  const { t } = useI18n();
  const { state, open } = useChrome();
  const { text, pending } = chipSummary(state.status, mcpPendingOf(state.inbox));
  if (text === null) return null;
  const warn = pending > 0 || state.status?.stopAllLatched === true;
  return (
    <button type="button" className={`status-item mcp-chip${warn ? " status-warn" : ""}`} data-tip={t("mcp.chrome.openRequestsInPanel")} onClick={open}>
      {pending > 0 ? <span className="mcp-dot mcp-dot-on" aria-hidden="true" /> : <Icon name="plug" size={12} />}
      {text}
    </button>
  );
}
