import { useState } from "react";
import { serverEndpoint } from "../format";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { readTree, serverProtocol } from "../frame/catalogue";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { actionHandler } from "../frame/registrations";
import { section } from "../settings/edit";
import { readRules, writeRule, type ForwardRule } from "../serverEditor/forwards";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { Icon } from "../ui/Icon";
import {
  browserAddress, buildGroups, copyAddress, errorLine, rowActions, savedKey, serverName, stateLabel, stateTone, summaryText,
  trafficText, type Failure, type Group, type Row,
} from "./model";
import { RuleDialog, RuleSubmitError } from "./RuleDialog";
import { errorText, newRuleId, policyRefusal, ruleTitle, tunnelsPolicy } from "./rules";
import { terminalTabsByServer, useWindowTunnels } from "./windowTunnels";
import "./tunnels.css";

const NOTICE_MS = 2000;

interface OpenAnswer {
  readonly ok?: unknown;
  readonly code?: unknown;
  readonly message?: unknown;
  readonly suggestPort?: unknown;
}

/** The sidebar's tunnel panel: each server's saved rules and tunnels, with their state and traffic. */
const CHOICE_MAX = 48;

/** A server's entry in the server list, its name cut in the middle so a long one does not widen the dialog. */
export function serverChoice(name: string, host: string): string {
  const chars = [...name];
  const shown = chars.length <= CHOICE_MAX ? name : `${chars.slice(0, CHOICE_MAX - 16).join("")}…${chars.slice(-15).join("")}`;
  return `${shown} (${host})`;
}

export function TunnelPanel() {
  const { t } = useI18n();
  const frame = useFrameStore();
  const state = useFrameState();
  const api = frame.api;
  const { snapshot } = useWindowTunnels();
  const [failures, setFailures] = useState<ReadonlyMap<string, Failure>>(new Map());
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [menu, setMenu] = useState<{ row: Row; x: number; y: number } | null>(null);
  const [temp, setTemp] = useState<{ serverId: string } | null>(null);

  const policy = tunnelsPolicy(state.policy);
  const confirmNonLoopback = section(state.settings, "tunnels").confirmNonLoopback !== false;
  const tabs = terminalTabsByServer(state.layout.tabs);
  const groups = buildGroups(state.tree.servers, snapshot.list, (id) => tabs.get(id) ?? 0, failures);
  // A quick connection that has not connected yet is no server of the catalogue.
  const sshServers = state.tree.servers.filter((s) => serverProtocol(s) === "ssh" && !state.pending.has(s.id));

  const showError = (text: string) => frame.toast({ tone: "error", text });
  const remember = (key: string, failure: Failure | null) =>
    setFailures((m) => {
      const next = new Map(m);
      if (failure) next.set(key, failure);
      else next.delete(key);
      return next;
    });

  /** Opens a row's saved rule, or the given rule as a temporary one; `clears` also names the row whose failure a success clears. */
  const openRule = async (serverId: string, request: { ruleId: string } | { rule: ForwardRule }, clears?: string) => {
    if (!api) return;
    const memoryKey = "ruleId" in request ? savedKey(serverId, request.ruleId) : null;
    try {
      const answer = ((await api.tunnels.open({ serverId, ...request })) ?? {}) as OpenAnswer;
      if (answer.ok === true) {
        for (const key of [memoryKey, clears]) if (key) remember(key, null);
        return;
      }
      const failure = { code: typeof answer.code === "string" ? answer.code : "", message: typeof answer.message === "string" ? answer.message : "" };
      if (memoryKey) remember(memoryKey, failure);
      else showError(errorText(failure.code, failure.message));
    } catch (error) {
      showError(displayError(error));
    }
  };

  const openRow = (row: Row) =>
    openRule(row.serverId, row.saved ? { ruleId: row.tunnel?.ruleId ?? row.rule.id } : { rule: row.rule });

  const call = (run: () => Promise<unknown>) => void run().catch((error: unknown) => showError(displayError(error)));
  const closeRow = (row: Row) => {
    const id = row.tunnel?.tunnelId;
    if (api && id) call(() => api.tunnels.close(id));
  };
  const retryRow = (row: Row) => {
    const id = row.tunnel?.tunnelId;
    if (api && id) call(() => api.tunnels.retry(id));
  };

  const useFreePort = async (row: Row) => {
    if (!api) return;
    try {
      const answer = ((await api.tunnels.checkPort((row.rule.bindHost ?? "").trim() || "127.0.0.1", row.rule.bindPort)) ?? {}) as OpenAnswer;
      if (typeof answer.suggestPort !== "number") {
        showError(t("tunnel.tunnelPanel.noFreePort"));
        return;
      }
      if (row.tunnel) await api.tunnels.close(row.tunnel.tunnelId).catch(() => undefined);
      const { autoStart: _auto, ...rest } = row.rule;
      await openRule(row.serverId, { rule: { ...rest, id: `${row.rule.id}-tmp`, bindPort: answer.suggestPort } }, row.key);
    } catch (error) {
      showError(displayError(error));
    }
  };

  const copy = async (text: string) => {
    try {
      if (!api) throw new Error("no clipboard");
      await api.term.clipboardWrite(text);
      frame.toast({ tone: "success", text: t("shell.app.copiedText", { text }), duration: NOTICE_MS });
    } catch {
      frame.toast({ tone: "error", text: t("shell.app.copyFailed"), duration: NOTICE_MS });
    }
  };

  const saveAsRule = async (row: Row) => {
    const server = frame.server(row.serverId);
    if (!api || !server) {
      showError(t("shell.app.serverNotFound"));
      return;
    }
    const rule = { ...row.rule, id: newRuleId() };
    try {
      const forwards = [...readRules(server.forwards), rule].map(writeRule);
      frame.acceptTree(readTree(await api.servers.saveServer({ ...server, forwards })));
      frame.toast({ tone: "success", text: t("shell.app.savedAsRule"), duration: NOTICE_MS });
    } catch (error) {
      showError(displayError(error));
    }
  };

  const editRules = (serverId: string) => void actionHandler("server.edit")?.(serverId, "tunnels");

  const browse = (row: Row) => {
    const address = browserAddress(row);
    if (api && address) call(() => api.term.openLink(address));
  };

  const rowMenu = (row: Row, inCatalogue: boolean): MenuEntry[] => {
    const a = rowActions(row);
    return [
      { label: t("common.action.open"), disabled: !a.open || policyRefusal(row.rule, policy) !== null, run: () => void openRow(row) },
      { label: t("common.action.close"), disabled: !a.close, run: () => closeRow(row) },
      { label: t("tunnel.tunnelPanel.copyAddress"), disabled: !a.copy, separatorBefore: true, run: () => void copy(copyAddress(row)) },
      { label: t("tunnel.tunnelPanel.openBrowser"), disabled: !a.browser, run: () => browse(row) },
      { label: t("tunnel.tunnelPanel.editRules"), disabled: !inCatalogue, separatorBefore: true, run: () => editRules(row.serverId) },
      { label: t("tunnel.tunnelPanel.saveAsRule"), disabled: !a.saveAsRule, run: () => void saveAsRule(row) },
    ];
  };

  const renderRow = (row: Row, group: Group) => {
    const a = rowActions(row);
    // A rule the policy no longer allows shows why instead of an Open that can only fail.
    const refused = a.open ? policyRefusal(row.rule, policy) : null;
    const traffic = trafficText(row, row.tunnel ? snapshot.stats.get(row.tunnel.tunnelId) : undefined);
    const error = errorLine(row);
    return (
      <li key={row.key} className={`tunnel-row tunnel-tone-${stateTone(row.state)}`} data-key={row.key}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ row, x: e.clientX, y: e.clientY });
        }}>
        <div className="tunnel-row-head">
          <span className={`tunnel-dot tunnel-dot-${stateTone(row.state)}`} aria-hidden="true" />
          <span className="tunnel-title">{ruleTitle(row.rule)}</span>
          {!row.saved && <span className="badge">{t("tunnel.tunnelPanel.tempBadge")}</span>}
          <span className="tunnel-state">{stateLabel(row.state)}</span>
        </div>
        <div className="tunnel-summary">{summaryText(row)}</div>
        {traffic && <div className="tunnel-traffic">{traffic}</div>}
        {row.tunnel?.state === "reconnecting" && <div className="tunnel-note">{t("tunnel.tunnelPanel.reconnectingNote")}</div>}
        {error && <div className="field-error">{error}</div>}
        {refused && <div className="tunnel-note">{refused}</div>}
        <div className="tunnel-buttons">
          {a.browser && <button type="button" className="button" onClick={() => browse(row)}>{t("tunnel.tunnelPanel.openBrowser")}</button>}
          {a.copy && <button type="button" className="button" onClick={() => void copy(copyAddress(row))}>{t("tunnel.tunnelPanel.copyAddress")}</button>}
          {a.freePort && <button type="button" className="button" onClick={() => void useFreePort(row)}>{t("tunnel.tunnelPanel.freePortButton")}</button>}
          {a.reconnect && (
            <button type="button" className="button" onClick={() => retryRow(row)}>
              {t("tunnel.tunnelPanel.reconnect")}
            </button>
          )}
          {a.close && (
            <button type="button" className="button" onClick={() => closeRow(row)}>
              {t("common.action.close")}
            </button>
          )}
          {a.open && !a.reconnect && (
            <button type="button" className="button button-primary" disabled={refused !== null} data-tip={refused ?? undefined} onClick={() => void openRow(row)}>
              {t("common.action.open")}
            </button>
          )}
          {a.saveAsRule && <button type="button" className="button" onClick={() => void saveAsRule(row)}>{t("tunnel.tunnelPanel.saveAsRule")}</button>}
        </div>
        {menu?.row.key === row.key && (
          <ContextMenu label={t("tunnel.tunnelPanel.menuLabel")} at={{ x: menu.x, y: menu.y }} entries={rowMenu(row, group.inCatalogue)} onClose={() => setMenu(null)} />
        )}
      </li>
    );
  };

  return (
    <section className="tunnel-panel" aria-label={t("tunnel.tunnelPanel.title")}>
      <header className="tunnel-panel-head">
        <h2>{t("tunnel.tunnelPanel.title")}</h2>
        <button type="button" className="button" disabled={sshServers.length === 0} onClick={() => setTemp({ serverId: "" })}>
          {t("tunnel.tunnelPanel.tempTunnel")}
        </button>
      </header>
      {groups.length === 0 ? (
        <div className="empty-state">
          <p className="tunnel-empty-title">{t("tunnel.tunnelPanel.emptyTitle")}</p>
          <p>{t("tunnel.tunnelPanel.emptyBody")}</p>
        </div>
      ) : (
        groups.map((group) => {
          const shut = collapsed.has(group.serverId);
          return (
            <section key={group.serverId} className="tunnel-group" aria-label={group.name}>
              <div className="tunnel-group-head">
                <button type="button" className="tunnel-toggle" aria-expanded={!shut}
                  aria-label={t(shut ? "tunnel.tunnelPanel.groupExpand" : "tunnel.tunnelPanel.groupCollapse", { name: group.name })}
                  onClick={() => setCollapsed((s) => {
                    const next = new Set(s);
                    if (shut) next.delete(group.serverId);
                    else next.add(group.serverId);
                    return next;
                  })}>{shut ? "▸" : "▾"}</button>
                <span className="tunnel-group-name" data-tip={group.host}>{group.name}</span>
                {group.note && <span className="tunnel-group-note">{group.note}</span>}
                <button type="button" className="icon-button" disabled={!group.inCatalogue}
                  aria-label={t("tunnel.tunnelPanel.groupEditRules", { name: group.name })} data-tip={t("tunnel.tunnelPanel.groupEditRules", { name: group.name })}
                  onClick={() => editRules(group.serverId)}>
                  <Icon name="gear" size={14} />
                </button>
              </div>
              {!shut && <ul className="tunnel-rows">{group.rows.map((row) => renderRow(row, group))}</ul>}
            </section>
          );
        })
      )}
      {temp && api && (
        <RuleDialog title={t("tunnel.tunnelPanel.tempTunnel")} submitLabel={t("common.action.open")} policy={policy}
          confirmNonLoopback={confirmNonLoopback} {...(state.info.platform ? { platform: state.info.platform } : {})}
          temporary={{
            serverId: temp.serverId,
            onServer: (serverId) => setTemp({ serverId }),
            servers: sshServers.map((s) => ({ value: s.id, label: serverChoice(serverName(s, s.id), serverEndpoint(s)) })),
          }}
          checkPort={(host, port) => api.tunnels.checkPort(host, port)}
          onSubmit={async (rule) => {
            if (temp.serverId === "") throw new RuleSubmitError(t("tunnel.ruleDialog.serverRequired"));
            const answer = ((await api.tunnels.open({ serverId: temp.serverId, rule })) ?? {}) as OpenAnswer;
            if (answer.ok !== true) {
              const hint = typeof answer.suggestPort === "number" ? ` (${t("tunnel.tunnelModel.suggestPortHint", { suggestPort: answer.suggestPort })})` : "";
              throw new RuleSubmitError(errorText(answer.code, answer.message) + hint);
            }
            setTemp(null);
          }}
          onClose={() => setTemp(null)} />
      )}
    </section>
  );
}
