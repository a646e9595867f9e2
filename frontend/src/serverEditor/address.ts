/** What the address field gives when it loses focus. */
export interface ParsedAddress {
  readonly host: string;
  readonly port?: number;
  readonly user?: string;
}

function portOf(text: string): number | null {
  if (!/^[0-9]+$/.test(text)) return null;
  const port = Number(text);
  return port >= 1 && port <= 65535 ? port : null;
}

const IPV4 = /^((25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)\.){3}(25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)$/;
const LABEL = /^(?!-)[A-Za-z0-9_\u0080-\uffff-]{1,63}(?<!-)$/;

function isIpv6(text: string): boolean {
  const [address, zone, ...more] = text.split("%");
  if (more.length > 0 || (zone !== undefined && !/^[A-Za-z0-9_.-]{1,64}$/.test(zone))) return false;
  if (!/^[0-9A-Fa-f:.]+$/.test(address!)) return false;
  try {
    new URL(`http://[${address}]/`);
    return true;
  } catch {
    return false;
  }
}

/**
 * Whether a host can name a machine: a host name of dot-separated labels
 * (letters, digits, "-" and "_", not starting or ending with "-"), at most
 * 253 characters and an optional final dot; a dotted IPv4 address; or a bare
 * IPv6 address with an optional zone. The catalogue refuses anything else.
 */
export function isHostAddress(host: string): boolean {
  if (host === "") return false;
  if (host.includes(":")) return isIpv6(host);
  if (/^[0-9.]+$/.test(host)) return IPV4.test(host);
  const name = host.endsWith(".") ? host.slice(0, -1) : host;
  if (name === "" || new TextEncoder().encode(name).length > 253) return false;
  return name.split(".").every((label) => LABEL.test(label) && new TextEncoder().encode(label).length <= 63);
}

/**
 * Splits a typed address such as "ssh://root@[::1]:2222/x" into its parts.
 * Gives null when the text is to be left as typed (plain text, or nothing
 * that parses).
 */
export function parseAddress(text: string): ParsedAddress | null {
  const trimmed = text.trim();
  if (trimmed === "" || /\s/.test(trimmed)) return null;
  let rest = trimmed;
  let marked = false;
  const scheme = /^(ssh|vnc|rdp):\/\//i.exec(rest);
  if (scheme) {
    rest = rest.slice(scheme[0].length);
    marked = true;
  }
  const slash = rest.indexOf("/");
  if (slash >= 0) {
    rest = rest.slice(0, slash);
    marked = true;
  }
  let user: string | undefined;
  const at = rest.lastIndexOf("@");
  if (at >= 0) {
    const name = rest.slice(0, at);
    rest = rest.slice(at + 1);
    if (name !== "") user = name;
    marked = true;
  }
  // What cannot name a machine ("../etc" gives "..") stays as typed, for the check to refuse.
  const withUser = (parts: { host: string; port?: number }): ParsedAddress | null =>
    !isHostAddress(parts.host) ? null : { ...parts, ...(user !== undefined ? { user } : {}) };

  if (rest.startsWith("[")) {
    const close = rest.indexOf("]");
    if (close < 0) return null;
    const host = rest.slice(1, close);
    // Brackets hold an IPv6 address and nothing else.
    if (!host.includes(":")) return null;
    const after = rest.slice(close + 1);
    if (after === "") return withUser({ host });
    if (!after.startsWith(":")) return null;
    const port = portOf(after.slice(1));
    return port === null ? null : withUser({ host, port });
  }
  const colons = rest.split(":").length - 1;
  if (colons === 0) return marked ? withUser({ host: rest }) : null;
  if (colons === 1) {
    const [host, portText] = rest.split(":") as [string, string];
    const port = portOf(portText);
    return port === null ? null : withUser({ host, port });
  }
  // Two or more colons outside brackets: an IPv6 address, taken whole.
  return marked ? withUser({ host: rest }) : null;
}
