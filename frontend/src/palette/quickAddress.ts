import { endpoint } from "../format";

/** An address typed for a quick connection: [user@]host[:port]. */
export interface QuickAddress {
  readonly user?: string;
  readonly host: string;
  readonly port: number;
  /** The host was written in square brackets (an IPv6 address). */
  readonly bracketed: boolean;
}

const BRACKETED = /^\[([0-9A-Fa-f:.]+)\](?::([0-9]+))?$/;
const HOST = /^([A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?)(?::([0-9]+))?$/;

/**
 * Reads a quick-connect address. The palette also asks for a sign that the
 * text is an address (a ".", ":" or "@", or "localhost"), so that ordinary
 * search words are not taken for host names.
 */
export function parseQuickAddress(text: string, requireMarker = true): QuickAddress | null {
  const query = text.trim();
  if (query === "" || /\s/.test(query)) return null;
  if (requireMarker && !/[.:@]/.test(query) && query.toLowerCase() !== "localhost") return null;
  const at = query.lastIndexOf("@");
  const user = at >= 0 ? query.slice(0, at) : undefined;
  if (user === "") return null;
  const rest = at >= 0 ? query.slice(at + 1) : query;
  const match = BRACKETED.exec(rest) ?? HOST.exec(rest);
  if (!match) return null;
  const port = match[2] === undefined ? 22 : Number(match[2]);
  if (!Number.isInteger(port) || port < 1 || port > 65535) return null;
  return { ...(user !== undefined ? { user } : {}), host: match[1]!, port, bracketed: rest.startsWith("[") };
}

/** The name a quick-connect server is saved under: the host, and the port when it is not 22. */
export function quickServerName(address: QuickAddress): string {
  return endpoint(address.host, address.port);
}

export interface CatalogueServerLike {
  readonly id: string;
  readonly name?: string;
  readonly host?: string;
  readonly port?: number;
  readonly username?: string;
  readonly protocol?: string | null;
}

/** The catalogue SSH server the address names: same host (any case), port and, when given, user. */
export function matchingServer<S extends CatalogueServerLike>(servers: readonly S[], address: QuickAddress): S | undefined {
  const host = address.host.toLowerCase();
  return servers.find(
    (s) =>
      (!s.protocol || s.protocol === "ssh") &&
      (s.host ?? "").toLowerCase() === host &&
      (s.port ?? 22) === address.port &&
      (address.user === undefined || s.username === address.user),
  );
}
