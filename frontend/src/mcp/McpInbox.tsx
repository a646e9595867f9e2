/*
 * The requests view of the AI panel: the MCP state and its notices, the open
 * pairing request, the one expanded request with the others collapsed in
 * queue order or by server, and the recently closed requests.
 */
import { useEffect, useState } from "react";
import { ApprovalCard } from "../ai/agent/ApprovalCard";
import { useAgent, useAgentStore } from "../ai/agent/store";
import { useFrameStore } from "../frame/FrameContext";
import { useI18n } from "../i18n";
import { CollapsedLine, RecentClosed } from "./InboxLines";
import { groupByServer, queueOrder, shownItem } from "./inbox";
import { McpApprovalCard } from "./McpApprovalCard";
import { isObj, type Obj } from "./model";
import { PairingCard } from "./PairingCard";
import { useServerRows } from "./serverRows";
import { useMcp, useMcpStore, type McpStore } from "./store";
import { Dropdown } from "../ui/Dropdown";
import "./mcp.css";

const str = (v: unknown): string => (typeof v === "string" ? v : "");

/** Re-renders every `ms` milliseconds while `on`. */
function useClock(on: boolean, ms: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    const timer = setInterval(() => setNow(Date.now()), ms);
    return () => clearInterval(timer);
  }, [on, ms]);
  return on ? Date.now() : now;
}

/** The built-in agent's own card of a run, while the run has its proposal open. */
function BuiltinCard({ item }: { item: Obj }) {
  const { t } = useI18n();
  const agent = useAgentStore();
  const state = useAgent(agent);
  useEffect(() => { void agent?.init(); }, [agent]);
  const run = state.runs[str(item.runId)];
  const card = run?.openProposal;
  if (!agent || !run || !card) return <p className="mcp-note">{t("mcp.inbox.loadingBuiltin")}</p>;
  return (
    <>
      <p className="mcp-note">{t("mcp.inbox.builtinFrom", { goal: run.goal })}</p>
      <ApprovalCard key={`${str(card.toolCallId)}:${str(card.commandSha256)}`} store={agent} runId={run.runId} card={card}
        servers={run.servers} allowSessionApproval={state.status?.allowSessionApproval === true} />
    </>
  );
}

function ShownItem({ store, item, doc, now }: { store: McpStore; item: Obj; doc: Obj | undefined; now: number }) {
  const { t } = useI18n();
  if (item.source === "builtin") return <BuiltinCard item={item} />;
  if (!doc) return <CollapsedLine item={item} now={now} onPick={() => store.pick(str(item.requestId))} />;
  const client = isObj(doc.client) ? doc.client : {};
  const server = isObj(doc.server) ? doc.server : {};
  return (
    <>
      <McpApprovalCard key={`${str(doc.requestId)}:${str(doc.commandSha256)}`} store={store} doc={doc} />
      <div className="mcp-buttons">
        <button type="button" className="mcp-link" onClick={() => void store.stopClient(str(client.clientId))}>{t("mcp.inbox.stopAgent")}</button>
        <button type="button" className="mcp-link" onClick={() => void store.pauseServer(str(server.sessionId))}>{t("mcp.inbox.pauseServer")}</button>
      </div>
    </>
  );
}

function Queue({ store, items, proposals, picked }: { store: McpStore; items: readonly Obj[]; proposals: Readonly<Record<string, Obj>>; picked: string | null }) {
  const { t } = useI18n();
  const [byServer, setByServer] = useState(false);
  const now = useClock(items.length > 0, 500);
  const shown = shownItem(items, picked);
  if (!shown) return null;
  const others = queueOrder(items).filter((i) => i !== shown);
  const line = (i: Obj) => <CollapsedLine key={str(i.requestId)} item={i} now={now} onPick={() => store.pick(str(i.requestId))} />;
  return (
    <>
      {items.length > 1 && (
        <div className="mcp-buttons">
          <span className="mcp-note">{t("mcp.inbox.queueNote")}</span>
          <Dropdown aria-label={t("mcp.inbox.sortLabel")} value={byServer ? "server" : "arrival"} onChange={(v) => setByServer(v === "server")} options={[
            { value: "arrival", label: t("mcp.inbox.byArrival") },
            { value: "server", label: t("mcp.inbox.byServer") },
          ]} />
        </div>
      )}
      <ShownItem store={store} item={shown} doc={proposals[str(shown.requestId)]} now={now} />
      {others.length > 0 && (
        <>
          {byServer
            ? groupByServer(others).map((g) => (
                <div key={g.sessionId ?? ""} role="group" aria-label={g.label}>
                  <p className="mcp-group-label">{g.label}</p>
                  {g.items.map(line)}
                </div>
              ))
            : others.map(line)}
          <p className="mcp-note">{t("mcp.inbox.collapsedNote")}</p>
        </>
      )}
    </>
  );
}

export function McpInbox() {
  const { t } = useI18n();
  const frame = useFrameStore();
  const store = useMcpStore();
  const state = useMcp(store);
  const rows = useServerRows();
  useEffect(() => { void store?.init(); }, [store]);
  useClock(state.inbox.pairing !== null, 500);
  if (!store) return null;
  const { status, inbox } = state;
  // Off by an administrator is not the user's off: no first-use notice, and the status says who.
  // It wins over the user's own switch, which may still read on.
  const adminOff = status?.policy?.enabled === false;
  const enabled = status?.enabled === true && !adminOff;
  const latched = status?.stopAllLatched === true;
  const connections = status?.connections ?? 0;
  return (
    <div className="mcp-inbox">
      <div className="mcp-inbox-status">
        <span className={`mcp-dot${connections > 0 ? " mcp-dot-on" : ""}`} aria-hidden="true" />
        <span>{enabled ? t("mcp.inbox.connected", { count: connections }) : adminOff ? t("mcp.model.adminOff") : t("mcp.inbox.off")}</span>
        {enabled && (latched
          ? <button type="button" className="button" onClick={() => void store.rearm()}>{t("mcp.inbox.turnOn")}</button>
          : <button type="button" className="button" data-tip={t("mcp.inbox.stopAllTitle")} onClick={() => void store.stopAll()}>{t("mcp.inbox.stopAll")}</button>)}
      </div>
      {latched && <p className="mcp-alert mcp-alert-warning">{t("mcp.inbox.stopped")}</p>}
      {state.notices.map((n) => (
        <p key={n.id} className="mcp-alert mcp-alert-warning" data-notice={n.kind}>
          {n.message}
          <button type="button" className="mcp-link" aria-label={t("common.action.close")} onClick={() => store.dismissNotice(n.id)}>×</button>
        </p>
      ))}
      {status?.noticeNeeded && !adminOff && (
        <div className="mcp-alert" data-notice="firstUse">
          <p><b>{t("mcp.inbox.firstUseTitle")}</b></p>
          <p>{t("mcp.copy.limitNotice")}</p>
          <p>{t("mcp.inbox.firstUseStop")}</p>
          <button type="button" className="button" onClick={() => void store.ackNotice()}>{t("mcp.inbox.gotIt")}</button>
        </div>
      )}
      {inbox.items.length === 0 && !inbox.pairing && inbox.recentClosed.length === 0 &&
        <p className="mcp-note">{t(adminOff ? "mcp.inbox.adminOffNote" : "mcp.inbox.empty")}</p>}
      {inbox.pairing ? (
        <PairingCard key={String(inbox.pairing.pairId)} store={store} request={inbox.pairing} note={inbox.pairNote} rows={rows} policy={status?.policy ?? null} />
      ) : inbox.pairNote && <p className="mcp-note" role="status">{inbox.pairNote}</p>}
      <Queue store={store} items={inbox.items} proposals={inbox.proposals} picked={state.picked} />
      <RecentClosed entries={inbox.recentClosed} />
      <button type="button" className="mcp-link" onClick={() => { void frame.openSettings({ category: "ai", row: "ai.mcp" }); }}>
        {t("mcp.inbox.openSettings")}
      </button>
      {!adminOff && <p className="mcp-note">{t("mcp.inbox.stopsRuns")}</p>}
    </div>
  );
}
