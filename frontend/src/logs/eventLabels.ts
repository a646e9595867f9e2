import { translate, translateIn } from "../i18n";

// The audit events the back end writes, by name; others show their name.
const LABELLED: ReadonlySet<string> = new Set([
  "agent.approval", "agent.blocked", "agent.exec.end", "agent.exec.start", "agent.forward", "agent.forward.blocked",
  "agent.forward.close", "agent.forward.refused", "agent.run.end", "agent.run.orphan", "agent.run.start", "agent.say",
  "agent.session.grant", "agent.session.revoke", "agent.tool.proposed", "agent.tool.rejected", "ai.attach",
  "ai.blocked", "ai.copied", "ai.inserted", "ai.key.clear", "ai.key.set", "ai.profile.remove", "ai.profile.save",
  "ai.request", "ai.response", "app.start", "app.stop", "batch.cancel", "batch.end", "batch.export",
  "batch.history.remove", "batch.server", "batch.start", "bookmark.remove", "bookmark.save", "cert.attach",
  "cert.detach", "compare.backups.clear", "compare.run", "data.migrated", "edit.close", "edit.ignore", "edit.open",
  "edit.openLocal", "edit.saved", "edit.upload", "edit.vim", "guard.block", "guard.check", "guard.config.changed",
  "guard.discard", "guard.exception", "guard.resolve", "guard.snooze", "guard.uncertain", "hostkey.changed",
  "hostkey.reject", "hostkey.remove", "hostkey.trust", "hostkey.unknown", "import.apply", "import.decrypt.failed",
  "import.failed", "import.undo", "key.export", "key.export.denied", "key.generate", "key.import", "key.install",
  "key.passphrase", "local.close", "local.compare.restore", "local.compare.write", "local.mkdir", "local.move",
  "local.open", "local.remove", "local.rename", "log.anchor.check", "log.chain", "log.checkpoint", "log.dropped",
  "log.export", "log.key.export", "log.key.unavailable", "log.repair", "logs.exportCommands", "mcp.approval", "mcp.auth.fail",
  "mcp.blocked", "mcp.bridge.copyFailed", "mcp.bridge.mismatch", "mcp.cli.detect", "mcp.cli.end", "mcp.cli.start",
  "mcp.client.change", "mcp.client.notice", "mcp.client.rename", "mcp.client.revoke", "mcp.exec.end", "mcp.exec.start",
  "mcp.pair.decision", "mcp.pair.refused", "mcp.pair.request", "mcp.pair.stored", "mcp.server.start",
  "mcp.server.stop", "mcp.session.close", "mcp.session.open", "mcp.stopall", "mcp.tool.proposed", "mcp.tool.rejected",
  "monitor.blocked", "monitor.refused", "monitor.start", "monitor.stop", "policy.applied", "policy.error",
  "policy.warning", "power.inhibit", "remote.audio", "remote.blocked", "remote.cert.trust", "remote.clipboard",
  "remote.connect.fail", "remote.connect.ok", "remote.connect.start", "remote.disconnect", "remote.external",
  "remote.monitors", "serial.blocked", "serial.break", "serial.close", "serial.config", "serial.detached",
  "serial.open", "serial.signal", "server.via.cleared", "servers.move", "session.probe", "session.record.error",
  "session.record.limit", "session.record.prune", "session.record.start", "session.record.stop", "settings.export",
  "settings.logging", "settings.recording", "settings.syslog", "sftp.close", "sftp.compare.read",
  "sftp.compare.restore", "sftp.compare.write", "sftp.open", "ssh.close", "ssh.connect", "ssh.connect.cancel",
  "ssh.connect.fail", "ssh.connect.ok", "ssh.connect.retry", "ssh.connect.start", "ssh.detached", "ssh.exec",
  "ssh.jump.blocked", "ssh.proxyCommand.exit", "ssh.proxyCommand.start", "ssh.startup", "ssh.test", "syslog.error",
  "tab.move", "terminal.osc52", "theme.export", "theme.import", "theme.remove", "theme.save", "transfer.backupRename",
  "transfer.backupRestore", "transfer.batch", "transfer.cancel", "transfer.done", "transfer.error", "transfer.rename",
  "transfer.skip", "tunnel.blocked", "tunnel.close", "tunnel.conn", "tunnel.fail", "tunnel.open", "ui.crash",
  "ui.reload", "update.available", "update.check", "update.download", "update.install", "update.settings",
  "update.verify.fail", "vault.account.clearSecret", "vault.account.remove", "vault.account.save",
  "vault.backup.purged", "vault.export", "vault.export.denied", "vault.external.link", "vault.external.lock",
  "vault.external.profile", "vault.external.resolve", "vault.external.search", "vault.external.unlink", "vault.external.unlock",
  "vault.external.write", "vault.import", "vault.key.rotate", "vault.lock", "vault.master.set", "vault.migrate",
  "vault.recovery.create", "vault.recovery.denied", "vault.recovery.remove", "vault.recovery.used", "vault.reset",
  "vault.reveal", "vault.reveal.denied", "vault.savePrompt", "vault.unlock",
]);

const keyOf = (name: string) =>
  `logs.auditEvent.${name.split(".").map((p, i) => (i === 0 ? p : p.charAt(0).toUpperCase() + p.slice(1))).join("")}`;

// Events whose name says the thing was done: a record with "ok": false is
// titled as the failure it was.
const FAILED: Readonly<Record<string, string>> = {
  "vault.external.unlock": "logs.auditEvent.vaultExternalUnlockFailed",
};

/**
 * The event's name for people, in the interface language; the raw name when it
 * has none. With the record's detail, a failed attempt reads as failed.
 */
export function eventLabel(name: string, detail?: Readonly<Record<string, unknown>>): string {
  const failed = FAILED[name];
  if (failed && detail?.ok === false) return translate(failed);
  return LABELLED.has(name) ? translate(keyOf(name)) : name;
}

// Reasons the back end writes as a text in one fixed language, by message key.
const REASONS: Readonly<Record<string, string>> = {
  "be.ssh.connect.cancelled": "logs.auditReason.sshConnectCancelled",
  "be.ssh.connect.closedByServer": "logs.auditReason.sshConnectClosedByServer",
  "be.ssh.connect.externalRejected": "logs.auditReason.sshConnectExternalRejected",
  "be.ssh.session.lost": "logs.auditReason.sshSessionLost",
  "be.ssh.session.lostClosed": "logs.auditReason.sshSessionLostClosed",
  "be.ssh.session.lostReset": "logs.auditReason.sshSessionLostReset",
  "be.ssh.session.lostTimeout": "logs.auditReason.sshSessionLostTimeout",
  "be.ssh.session.lostUnreachable": "logs.auditReason.sshSessionLostUnreachable",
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
