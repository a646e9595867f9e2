import { useI18n } from "../i18n";
import type { Progress } from "./pageEvents";
import type { Banner } from "./session";
import "./terminal.css";

const PHASE_KEYS: Readonly<Record<string, string>> = {
  tcp: "terminal.connect.phaseTcp",
  hostKey: "terminal.connect.phaseHostKey",
  external: "terminal.connect.phaseExternal",
  externalSync: "terminal.connect.phaseExternalSync",
  auth: "terminal.connect.phaseAuth",
  channel: "terminal.connect.phaseChannel",
};

export function phaseText(t: (key: string, args?: Record<string, string>) => string, progress: Progress | undefined): string {
  const key = (progress && PHASE_KEYS[progress.phase]) ?? PHASE_KEYS.tcp!;
  const provider = progress?.provider === "onepassword" ? "1Password" : "Bitwarden";
  return t(key, { provider });
}

export interface BannerProps {
  readonly banner: Banner;
  readonly server: { readonly host: string; readonly port: number } | null;
  readonly progress: Progress | undefined;
  readonly disconnectKeys: boolean;
  readonly onCancel: () => void;
  readonly onReconnect: () => void;
  readonly onCancelCountdown: () => void;
  /** Offered beside Reconnect when the connection needed a saved secret that a vault without a master password cannot hand out. */
  readonly onSetMaster?: () => void;
}

export function TerminalBanner({ banner, server, progress, disconnectKeys, onCancel, onReconnect, onCancelCountdown, onSetMaster }: BannerProps) {
  const { t } = useI18n();
  if (!banner) return null;
  if (banner.kind === "connecting") {
    const text = banner.text ?? (server
      ? t("terminal.connect.banner", { host: server.host, port: server.port, phase: phaseText(t, progress) })
      : t("terminal.connect.bannerNoServer"));
    return (
      <div className="terminal-banner" role="status">
        <span>{text}</span>
        <button type="button" onClick={onCancel}>{t("terminal.terminalView.cancel")}</button>
      </div>
    );
  }
  const { countdown } = banner;
  return (
    <div className="terminal-banner terminal-banner-message" role="status">
      <span>{banner.text}</span>
      {banner.hint && <span>{banner.hint}</span>}
      {countdown && <span>{t("terminal.reconnect.countdown", { ...countdown })}</span>}
      {banner.stop && <span>{banner.stop}</span>}
      {!banner.noButton && (
        <button type="button" onClick={onReconnect}>{t(banner.reopen ? "terminal.terminalView.reopen" : "terminal.terminalView.reconnect")}</button>
      )}
      {onSetMaster && banner.detail === "vault_locked" && (
        <button type="button" onClick={onSetMaster}>{t("terminal.terminalView.setMasterPassword")}</button>
      )}
      {countdown && <button type="button" onClick={onCancelCountdown}>{t("terminal.terminalView.cancel")}</button>}
      {disconnectKeys && !banner.noButton && (
        <span className="terminal-keys" {...(banner.reopen ? { "aria-label": t("terminal.terminalView.keyHintReopenAria") } : {})}>
          <kbd>Enter</kbd> {t(banner.reopen ? "terminal.terminalView.reopen" : "terminal.terminalView.reconnect")}{" "}
          <kbd>Esc</kbd> {t("terminal.terminalView.closeTabKey")}
        </span>
      )}
    </div>
  );
}
