import { translate, translateIn } from "../i18n";

// The audit events the back end writes, by name; others show their name.
const LABELLED: ReadonlySet<string> = new Set([
  "agent.forward", "agent.forward.close", "agent.forward.refused", "app.start", "app.stop", "bookmark.remove",
  "bookmark.save", "cert.attach", "cert.detach", "compare.backups.clear", "compare.run", "data.migrated",
  "edit.close", "edit.ignore", "edit.open", "edit.openLocal", "edit.saved", "edit.upload",
  "edit.vim", "hostkey.changed", "hostkey.reject", "hostkey.remove", "hostkey.trust", "hostkey.unknown",
  "key.export", "key.export.denied", "key.generate", "key.import", "key.install", "key.passphrase",
  "local.close", "local.compare.restore", "local.compare.write", "local.mkdir", "local.move", "local.open",
  "local.remove", "local.rename", "log.anchor.check", "log.chain", "log.checkpoint", "log.dropped",
  "log.export", "log.key.export", "log.key.unavailable", "logs.exportCommands", "monitor.blocked", "monitor.refused",
  "monitor.start", "monitor.stop", "power.inhibit", "remote.audio", "remote.blocked", "remote.cert.trust",
  "remote.clipboard", "remote.connect.fail", "remote.connect.ok", "remote.connect.start", "remote.disconnect", "remote.external",
  "remote.monitors", "serial.blocked", "serial.break", "serial.close", "serial.config", "serial.detached",
  "serial.open", "serial.signal", "server.via.cleared", "servers.move", "session.probe", "session.record.error",
  "session.record.limit", "session.record.prune", "session.record.start", "session.record.stop", "settings.logging", "settings.recording",
  "settings.syslog", "sftp.close", "sftp.open", "ssh.close", "ssh.connect", "ssh.connect.cancel",
  "ssh.connect.fail", "ssh.connect.ok", "ssh.connect.retry", "ssh.connect.start", "ssh.detached", "ssh.exec",
  "ssh.jump.blocked", "ssh.proxyCommand.exit", "ssh.proxyCommand.start", "ssh.startup", "ssh.test", "syslog.error",
  "tab.move", "theme.export", "theme.import", "theme.remove", "theme.save", "transfer.backupRename",
  "transfer.batch", "transfer.done", "transfer.error", "transfer.rename", "tunnel.blocked", "tunnel.close",
  "tunnel.conn", "tunnel.fail", "tunnel.open", "ui.crash", "ui.reload", "vault.account.clearSecret",
  "vault.account.remove", "vault.account.save", "vault.backup.purged", "vault.key.rotate", "vault.lock", "vault.master.set",
  "vault.migrate", "vault.recovery.create", "vault.recovery.denied", "vault.recovery.remove", "vault.recovery.used", "vault.reset",
  "vault.reveal", "vault.reveal.denied", "vault.savePrompt", "vault.unlock",
]);

const keyOf = (name: string) =>
  `logs.auditEvent.${name.split(".").map((p, i) => (i === 0 ? p : p.charAt(0).toUpperCase() + p.slice(1))).join("")}`;

/** The event's name for people, in the interface language; the raw name when it has none. */
export function eventLabel(name: string): string {
  return LABELLED.has(name) ? translate(keyOf(name)) : name;
}

// Reasons the back end writes as a text in one fixed language, by message key.
const REASONS: Readonly<Record<string, string>> = {
  "be.ssh.connect.cancelled": "logs.auditReason.sshConnectCancelled",
  "be.ssh.connect.closedByServer": "logs.auditReason.sshConnectClosedByServer",
  "be.ssh.connect.externalRejected": "logs.auditReason.sshConnectExternalRejected",
};

/**
 * The detail's reason in the interface language: by its recorded key, or, for
 * records written before the key was, by its text in either language.
 */
export function reasonText(detail: Readonly<Record<string, unknown>>): string | null {
  const reason = typeof detail.reason === "string" ? detail.reason : null;
  const byKey = typeof detail.reasonKey === "string" ? REASONS[detail.reasonKey] : undefined;
  if (byKey) return translate(byKey);
  if (reason === null) return null;
  const known = Object.values(REASONS).find((key) => translateIn("ko", key) === reason || translateIn("en", key) === reason);
  return known ? translate(known) : reason;
}
