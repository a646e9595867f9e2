import { serverProtocol, type CatalogueServer } from "../frame/catalogue";
import { serverEndpoint, STANDARD_PORTS } from "../format";

/* Texts the sidebar derives from a server record: subtitles, copied addresses, ports. */

const PARITY_LETTERS: Readonly<Record<string, string>> = { none: "N", odd: "O", even: "E", mark: "M", space: "S" };

/** "COM3 · 115200 8N1": the port and its line settings (defaults where the entry has none). */
export function portSummary(server: CatalogueServer): string {
  const serial = server.serial ?? {};
  const port = typeof serial.port === "string" ? serial.port : "";
  const baud = typeof serial.baud === "number" ? serial.baud : 115200;
  const dataBits = typeof serial.dataBits === "number" ? serial.dataBits : 8;
  const parity = typeof serial.parity === "string" ? PARITY_LETTERS[serial.parity] ?? "N" : "N";
  const stopBits = typeof serial.stopBits === "number" ? serial.stopBits : 1;
  return `${port} · ${baud} ${dataBits}${parity}${stopBits}`;
}

/** The second line of a server row; `defaultShell` is the localised "Default shell". */
export function serverSubtitle(server: CatalogueServer, defaultShell: string): string {
  const protocol = serverProtocol(server);
  if (protocol === "local") {
    const shell = typeof server.local?.shell === "string" && server.local.shell !== "" ? server.local.shell.replace(/^path:/, "") : defaultShell;
    const cwd = typeof server.local?.cwd === "string" ? server.local.cwd : "";
    return cwd ? `${shell} · ${cwd}` : shell;
  }
  if (protocol === "serial") return portSummary(server);
  return serverEndpoint(server);
}

/** user@host:port, the host in brackets when it holds a colon. */
export function copyAddress(server: CatalogueServer): string {
  if (serverProtocol(server) === "serial") return portSummary(server);
  const user = server.username ? `${server.username}@` : "";
  const host = server.host.includes(":") ? `[${server.host}]` : server.host;
  const port = typeof server.port === "number" && server.port > 0 ? server.port : STANDARD_PORTS[serverProtocol(server)] ?? 22;
  return `${user}${host}:${port}`;
}

/** The ssh command line for the server. */
export function sshCommand(server: CatalogueServer): string {
  const parts = ["ssh"];
  if (typeof server.port === "number" && server.port > 0 && server.port !== 22) parts.push("-p", String(server.port));
  parts.push(`${server.username ? `${server.username}@` : ""}${server.host}`);
  return parts.join(" ");
}

/** A port typed into the search box for a quick serial connection, or null. */
export function quickSerialPort(text: string): string | null {
  const t = text.trim();
  if (/^com[0-9]{1,3}$/i.test(t)) return t.toUpperCase();
  if (/^\/dev\/(tty|cu\.|serial\/|pts\/)\S+$/.test(t)) return t;
  return null;
}

/** Splits a message's text at every case-insensitive occurrence of the query, for highlighting. */
export function highlightParts(text: string, query: string): { text: string; hit: boolean }[] {
  if (query === "") return [{ text, hit: false }];
  const lower = text.toLowerCase();
  const out: { text: string; hit: boolean }[] = [];
  let from = 0;
  for (;;) {
    const at = lower.indexOf(query, from);
    if (at < 0 || query.length === 0) break;
    if (at > from) out.push({ text: text.slice(from, at), hit: false });
    out.push({ text: text.slice(at, at + query.length), hit: true });
    from = at + query.length;
  }
  if (from < text.length) out.push({ text: text.slice(from), hit: false });
  return out;
}
