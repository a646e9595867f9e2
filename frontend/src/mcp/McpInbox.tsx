/* The requests view of the AI panel: the MCP state, its notices and the open pairing request. */
import { useEffect } from "react";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { PairingCard } from "./PairingCard";
import { useServerRows } from "./serverRows";
import { useMcp, useMcpStore } from "./store";
import "./mcp.css";

export function McpInbox() {
  const { t } = useI18n();
  const frame = useFrameStore();
  const store = useMcpStore();
  const state = useMcp(store);
  const rows = useServerRows();
  useEffect(() => { void store?.init(); }, [store]);
  if (!store) return null;
  const { status, inbox } = state;
  const enabled = status?.enabled === true;
  const latched = status?.stopAllLatched === true;
  const connections = status?.connections ?? 0;
  return (
    <div className="mcp-inbox">
      <div className="mcp-inbox-status">
        <span className={`mcp-dot${connections > 0 ? " mcp-dot-on" : ""}`} aria-hidden="true" />
        <span>{enabled ? t("mcp.inbox.connected", { count: connections }) : t("mcp.inbox.off")}</span>
        {enabled && (latched
          ? <button type="button" className="button" onClick={() => void store.rearm()}>{t("mcp.inbox.turnOn")}</button>
          : <button type="button" className="button" title={t("mcp.inbox.stopAllTitle")} onClick={() => void store.stopAll()}>{t("mcp.inbox.stopAll")}</button>)}
      </div>
      {latched && <p className="mcp-alert mcp-alert-warning">{t("mcp.inbox.stopped")}</p>}
      {state.notices.map((n) => (
        <p key={n.id} className="mcp-alert mcp-alert-warning" data-notice={n.kind}>
          {n.message}
          <button type="button" className="mcp-link" aria-label={t("common.action.close")} onClick={() => store.dismissNotice(n.id)}>×</button>
        </p>
      ))}
      {status?.noticeNeeded && (
        <div className="mcp-alert" data-notice="firstUse">
          <p><b>{t("mcp.inbox.firstUseTitle")}</b></p>
          <p>{t("mcp.copy.limitNotice")}</p>
          <p>{t("mcp.inbox.firstUseStop")}</p>
          <button type="button" className="button" onClick={() => void store.ackNotice()}>{t("mcp.inbox.gotIt")}</button>
        </div>
      )}
      {inbox.items.length === 0 && !inbox.pairing && inbox.recentClosed.length === 0 && <p className="mcp-note">{t("mcp.inbox.empty")}</p>}
      {inbox.pairing ? (
        <PairingCard key={String(inbox.pairing.pairId)} store={store} request={inbox.pairing} note={inbox.pairNote} rows={rows} policy={status?.policy ?? null} />
      ) : inbox.pairNote && <p className="mcp-note" role="status">{inbox.pairNote}</p>}
      <button type="button" className="mcp-link" onClick={() => { void frame.openSettings({ category: "ai", row: "ai.mcp" }); }}>
        {t("mcp.inbox.openSettings")}
      </button>
    </div>
  );
}
