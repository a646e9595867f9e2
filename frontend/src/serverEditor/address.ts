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
  const withUser = (parts: { host: string; port?: number }): ParsedAddress | null =>
    parts.host === "" ? null : { ...parts, ...(user !== undefined ? { user } : {}) };

  if (rest.startsWith("[")) {
    const close = rest.indexOf("]");
    if (close < 0) return null;
    const host = rest.slice(1, close);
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
