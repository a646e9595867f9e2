import { section, type Settings } from "../settings/edit";

/*
 * The "logging" and "syslog" sections as the settings page shows them: the
 * stored values over the back end's defaults, so that a section the user never
 * touched shows what the services actually use.
 */

export interface LoggingValues {
  readonly enabled: boolean;
  readonly level: "basic" | "detailed";
  readonly retentionDays: number;
  readonly dir: string;
  readonly hashChain: boolean;
  readonly chainMode: "hmac" | "sha256";
  readonly anchorEvery: number;
  readonly anchorDir: string;
}

export type SyslogProtocol = "udp" | "tcp" | "tls";

export interface SyslogValues {
  readonly enabled: boolean;
  readonly host: string;
  readonly port: number;
  readonly protocol: SyslogProtocol;
  readonly facility: number;
  readonly tlsVerify: boolean;
  readonly caFile: string;
  readonly clientCertFile: string;
  readonly clientKeyFile: string;
  readonly clientKeyHasPassphrase: boolean;
}

export const RETENTION_MAX = 3650;
export const ANCHOR_EVERY_MAX = 100000;

const whole = (v: unknown, min: number, max: number, fallback: number) =>
  typeof v === "number" && Number.isInteger(v) && v >= min && v <= max ? v : fallback;
const text = (v: unknown) => (typeof v === "string" ? v : "");
const flag = (v: unknown, fallback: boolean) => (typeof v === "boolean" ? v : fallback);

export function loggingValues(settings: Settings | null | undefined): LoggingValues {
  const s = section(settings, "logging");
  return {
    enabled: flag(s.enabled, true),
    level: s.level === "detailed" ? "detailed" : "basic",
    retentionDays: whole(s.retentionDays, 0, RETENTION_MAX, 90),
    dir: text(s.dir),
    hashChain: flag(s.hashChain, true),
    chainMode: s.chainMode === "sha256" ? "sha256" : "hmac",
    anchorEvery: whole(s.anchorEvery, 0, ANCHOR_EVERY_MAX, 100),
    anchorDir: text(s.anchorDir),
  };
}

export const defaultPort = (protocol: SyslogProtocol) => (protocol === "tls" ? 6514 : 514);

export function syslogValues(settings: Settings | null | undefined): SyslogValues {
  const s = section(settings, "syslog");
  const protocol: SyslogProtocol = s.protocol === "tcp" || s.protocol === "tls" ? s.protocol : "udp";
  return {
    enabled: flag(s.enabled, false),
    host: text(s.host),
    port: whole(s.port, 1, 65535, defaultPort(protocol)),
    protocol,
    facility: whole(s.facility, 0, 23, 16),
    tlsVerify: flag(s.tlsVerify, true),
    caFile: text(s.caFile),
    clientCertFile: text(s.clientCertFile),
    clientKeyFile: text(s.clientKeyFile),
    clientKeyHasPassphrase: flag(s.clientKeyHasPassphrase, false),
  };
}

/** The whole syslog section after a protocol change: a port left at the old protocol's default follows the new one. */
export function withProtocol(settings: Settings, protocol: SyslogProtocol): Settings {
  const current = syslogValues(settings);
  const stored = section(settings, "syslog");
  const port = current.port === defaultPort(current.protocol) ? defaultPort(protocol) : current.port;
  return { ...settings, syslog: { ...stored, protocol, port } };
}

/** Syslog facilities by number (RFC 5424). */
export const FACILITIES: readonly string[] = [
  "kern", "user", "mail", "daemon", "auth", "syslog", "lpr", "news", "uucp", "cron", "authpriv", "ftp", "ntp",
  "audit", "alert", "clock", "local0", "local1", "local2", "local3", "local4", "local5", "local6", "local7",
];
