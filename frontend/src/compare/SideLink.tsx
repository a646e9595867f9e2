import { useEffect } from "react";
import { actionHandler } from "../frame/registrations";
import type { Facade } from "../ipc/facade";
import { useI18n } from "../i18n";
import { useSftpConnection } from "../sftp/useSftpConnection";
import "./compare.css";

export interface LinkState {
  readonly id: string | null;
  readonly state: "idle" | "connecting" | "ready" | "error";
  readonly message: string;
}

export const IDLE_LINK: LinkState = { id: null, state: "idle", message: "" };

/**
 * The SFTP connection of one remote side, alive while it is mounted: a new
 * server or a reconnect mounts a new one, which closes the old connection.
 */
export function SideLink({ api, serverId, onChange, onReconnect }: {
  readonly api: Facade;
  readonly serverId: string;
  readonly onChange: (link: LinkState) => void;
  readonly onReconnect: () => void;
}) {
  const { t } = useI18n();
  const conn = useSftpConnection({
    api,
    open: async () => String(await api.sftp.open(serverId)),
    unlockVault: async () => {
      const unlock = actionHandler("vault.requestUnlock");
      return unlock ? (await unlock()) === true : false;
    },
    closeOnUnmount: () => true,
    texts: { error: t("sftp.compareView.connectionClosed"), ended: t("sftp.compareView.connectionClosed") },
  });
  const state = conn.ready ? "ready" : conn.state === "connecting" ? "connecting" : "error";
  const message = state === "error" ? conn.failure ?? t("sftp.compareView.connectionClosed") : "";
  useEffect(() => {
    onChange({ id: conn.id, state, message });
  }, [conn.id, state, message]);
  useEffect(() => () => onChange(IDLE_LINK), []);

  if (state === "error") {
    return (
      <div className="fc-link">
        <span className="fc-dot fc-dot-error" role="img" aria-label={t("sftp.compareView.connectionError")} />
        <span className="fc-link-message">{message}</span>
        <button type="button" onClick={onReconnect}>{t("sftp.compareView.reconnect")}</button>
      </div>
    );
  }
  return (
    <div className="fc-link">
      <span className={`fc-dot ${state === "ready" ? "fc-dot-ready" : "fc-dot-pending"}`} aria-hidden="true" />
      {t(state === "ready" ? "sftp.compareView.connected" : "sftp.compareView.connecting")}
    </div>
  );
}
