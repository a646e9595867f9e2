/* How a server's network endpoint is written wherever servers are listed:
   several servers can share one address and differ only by port, so a
   non-standard port is always shown. */

/** The standard port of each network protocol, which an endpoint leaves out. */
export const STANDARD_PORTS: Readonly<Record<string, number>> = { ssh: 22, rdp: 3389, vnc: 5900 };

/** The host, in brackets when it holds a colon (an IPv6 address). */
const bracketed = (host: string): string => (host.includes(":") && !host.startsWith("[") ? `[${host}]` : host);

/**
 * "host:port", or the bare host when the port is absent or the standard one
 * (`standard`, 22 unless given); an IPv6 host is bracketed when a port follows.
 */
export function endpoint(host: string, port?: number | null, standard = 22): string {
  if (typeof port !== "number" || port <= 0 || port === standard) return host;
  return `${bracketed(host)}:${port}`;
}

/** "user@host:port" by the same rule; no at sign without a user name. */
export function accountEndpoint(user: string | null | undefined, host: string, port?: number | null, standard = 22): string {
  return `${user ? `${user}@` : ""}${endpoint(host, port, standard)}`;
}

/** A server record's endpoint, the standard port taken from its protocol (SSH when it has none). */
export function serverEndpoint(server: { readonly host?: string; readonly port?: number | null; readonly protocol?: string | null }): string {
  return endpoint(server.host ?? "", server.port, STANDARD_PORTS[server.protocol || "ssh"] ?? 22);
}
