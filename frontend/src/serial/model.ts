/*
 * The serial rules of the front end that need no view: settings in force,
 * summaries and titles, port labels and matching, validation, notices for
 * errors and states, the status line and the administrator policy's view.
 */
import { translate } from "../i18n";
import { BAUD_PRESETS, cleanSerial, effectiveSerial, SERIAL_LIMITS, serialSummary, type SerialValues } from "../serverEditor/serial";

export { BAUD_PRESETS as BAUD_LIST, cleanSerial, effectiveSerial, serialSummary };
export type { SerialValues };

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export interface Preset {
  readonly id: "cisco" | "arduino";
  readonly labelKey: string;
  readonly values: Pick<SerialValues, "baud" | "dataBits" | "parity" | "stopBits" | "flow">;
}

export const PRESETS: readonly Preset[] = [
  { id: "cisco", labelKey: "serial.preset.cisco", values: { baud: 9600, dataBits: 8, parity: "none", stopBits: 1, flow: "none" } },
  { id: "arduino", labelKey: "serial.preset.arduino", values: { baud: 115200, dataBits: 8, parity: "none", stopBits: 1, flow: "none" } },
];

/** The preset whose five line values are the ones in force, if any. */
export function presetOf(values: Pick<SerialValues, "baud" | "dataBits" | "parity" | "stopBits" | "flow">): Preset["id"] | null {
  const found = PRESETS.find((p) => (Object.keys(p.values) as (keyof Preset["values"])[]).every((k) => p.values[k] === values[k]));
  return found ? found.id : null;
}

/** The settings in force with the block's port and match kept. */
export function effectiveBlock(block: unknown, defaults: unknown): SerialValues & { port: string; match?: Record<string, unknown> } {
  const own = isRecord(block) ? block : {};
  return {
    ...effectiveSerial(own, defaults),
    port: typeof own.port === "string" ? own.port.trim() : "",
    ...(isRecord(own.match) ? { match: own.match } : {}),
  };
}

const LETTER_PARITY: Readonly<Record<string, string>> = { N: "none", O: "odd", E: "even", M: "mark", S: "space" };

/** The values of a summary such as "9600 8N1" at the end of a text, or null. */
export function readSummary(text: string): Pick<SerialValues, "baud" | "dataBits" | "parity" | "stopBits"> | null {
  const m = /(\d+) ([5-8])([NOEMS])([12])$/.exec(text);
  if (!m) return null;
  return { baud: Number(m[1]), dataBits: Number(m[2]), parity: LETTER_PARITY[m[3]!]!, stopBits: Number(m[4]) };
}

const BY_ID = "/dev/serial/by-id/";

export function displayPort(path: string): string {
  return path.startsWith(BY_ID) && path.length > BY_ID.length ? path.slice(BY_ID.length) : path;
}

export const quickTitle = (port: string, baud: number) => `${displayPort(port)} (${baud})`;

/** The one-line description of a block: its port (or that none is set) and its summary. */
export function describe(block: unknown, defaults: unknown): string {
  const values = effectiveBlock(block, defaults);
  return `${values.port ? displayPort(values.port) : translate("serial.serialModel.portUnset")} · ${serialSummary(values)}`;
}

export interface Problem {
  readonly field: "port" | "baud" | "breakMs" | "charDelayMs" | "lineDelayMs";
  readonly message: string;
}

const whole = (v: unknown, min: number, max: number) => typeof v === "number" && Number.isInteger(v) && v >= min && v <= max;

/** The problems of a block; the quick and line-settings dialogs check only port and baud. */
export function validate(block: unknown, onlyPortAndBaud = false): Problem[] {
  const b = isRecord(block) ? block : {};
  const out: Problem[] = [];
  const port = typeof b.port === "string" ? b.port.trim() : "";
  if (port === "") out.push({ field: "port", message: translate("serial.serialModel.portRequired") });
  else if (/[\s\0]/.test(port)) out.push({ field: "port", message: translate("serial.serialModel.portHasSpace") });
  const { baudMin, baudMax, breakMin, breakMax, charDelayMax, lineDelayMax } = SERIAL_LIMITS;
  if (b.baud !== undefined && !whole(b.baud, baudMin, baudMax)) {
    out.push({ field: "baud", message: translate("serial.serialModel.baudRange", { baudMin, baudMax }) });
  }
  if (onlyPortAndBaud) return out;
  if (b.breakMs !== undefined && !whole(b.breakMs, breakMin, breakMax)) {
    out.push({ field: "breakMs", message: translate("serial.serialModel.breakRange", { breakMin, breakMax }) });
  }
  if (b.charDelayMs !== undefined && !whole(b.charDelayMs, 0, charDelayMax)) {
    out.push({ field: "charDelayMs", message: translate("serial.serialModel.charDelayRange", { charDelayMax }) });
  }
  if (b.lineDelayMs !== undefined && !whole(b.lineDelayMs, 0, lineDelayMax)) {
    out.push({ field: "lineDelayMs", message: translate("serial.serialModel.lineDelayRange", { lineDelayMax }) });
  }
  return out;
}

// ---- ports ----

export interface PortInfo {
  readonly name: string;
  readonly path: string;
  readonly kind: string;
  readonly vid?: number;
  readonly pid?: number;
  readonly manufacturer?: string;
  readonly product?: string;
  readonly serialNumber?: string;
  readonly driver?: string;
  readonly byId: readonly string[];
  readonly label: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : undefined);

/** The ports of "serial:listPorts" or "serial:ports"; malformed rows are skipped. */
export function readPortList(value: unknown): PortInfo[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((p) => {
    if (!isRecord(p) || typeof p.path !== "string" || p.path === "") return [];
    const port: PortInfo = {
      name: text(p.name) ?? p.path, path: p.path, kind: text(p.kind) ?? "other",
      byId: Array.isArray(p.byId) ? p.byId.filter((s): s is string => typeof s === "string" && s !== "") : [],
      label: text(p.label) ?? "",
      ...(typeof p.vid === "number" ? { vid: p.vid } : {}),
      ...(typeof p.pid === "number" ? { pid: p.pid } : {}),
      ...(text(p.manufacturer) ? { manufacturer: text(p.manufacturer) } : {}),
      ...(text(p.product) ? { product: text(p.product) } : {}),
      ...(text(p.serialNumber) ? { serialNumber: text(p.serialNumber) } : {}),
      ...(text(p.driver) ? { driver: text(p.driver) } : {}),
    };
    return [port];
  });
}

export const portValue = (port: PortInfo) => port.byId[0] ?? port.path;

export function portLabel(port: PortInfo): string {
  const label = port.label.trim();
  const generic = label === "" || label === port.name || /^(serial )?port$/i.test(label);
  let kind = label;
  if (generic) {
    kind = translate(port.kind === "usb" ? "serial.serialModel.portKindUsb" : port.kind === "builtin" ? "serial.serialModel.portKindBuiltin" : "serial.serialModel.portKindSerial");
    // The kernel's driver of every built-in port is called "port": it says nothing.
    if (port.driver && port.driver !== "port") kind += ` (${port.driver})`;
  }
  const shown = generic ? "" : label;
  const extras = [port.product, port.manufacturer, port.serialNumber].filter((v): v is string => !!v && !shown.includes(v));
  return `${port.name} — ${kind}${extras.length > 0 ? ` (${extras.join(", ")})` : ""}`;
}

const portKey = (name: string) => name.replace(/^\\\\\.\\/, "").toLowerCase();

/** The listed port a block names: by path, name or alternative path, else by its USB identity. */
export function findPort(block: unknown, ports: readonly PortInfo[]): PortInfo | null {
  const b = isRecord(block) ? block : {};
  const wanted = typeof b.port === "string" ? portKey(b.port.trim()) : "";
  if (wanted !== "") {
    const named = ports.find((p) => [p.path, p.name, ...p.byId].some((n) => portKey(n) === wanted));
    if (named) return named;
  }
  if (!isRecord(b.match)) return null;
  const match = b.match;
  const given = (["vid", "pid", "serialNumber"] as const).filter((k) => match[k] !== undefined && match[k] !== null && match[k] !== "");
  if (given.length === 0) return null;
  const candidates = ports.filter((p) => given.every((k) => p[k] === match[k]));
  if (candidates.length === 1 || (given.includes("serialNumber") && candidates.length > 0)) return candidates[0]!;
  return null;
}

/** The block after picking a listed port: its value as the port, its USB identity as the match. */
export function choosePort(block: Record<string, unknown>, port: PortInfo): Record<string, unknown> {
  const { match: _old, ...rest } = block;
  void _old;
  const match = {
    ...(port.vid !== undefined ? { vid: port.vid } : {}),
    ...(port.pid !== undefined ? { pid: port.pid } : {}),
    ...(port.serialNumber ? { serialNumber: port.serialNumber } : {}),
  };
  return { ...rest, port: portValue(port), ...(Object.keys(match).length > 0 ? { match } : {}) };
}

// ---- notices ----

export interface ErrorNotice {
  readonly code: string;
  readonly title: string;
  readonly body: string;
  readonly message: string;
  readonly command?: string;
  /** Whether the notice opens a dialog (a permission error on anything but a COM port). */
  readonly dialog: boolean;
}

const COM = /^(\\\\\.\\)?COM\d+$/i;

export function errorNotice(error: unknown, port: string): ErrorNotice {
  const e = isRecord(error) ? error : {};
  const code = typeof e.code === "string" ? e.code : "";
  const message = typeof e.message === "string" ? e.message : "";
  switch (code) {
    case "permission": {
      const group = typeof e.group === "string" && /^[A-Za-z0-9_.-]+$/.test(e.group) ? e.group : "dialout";
      const portLine = port ? `\n${translate("serial.serialModel.permissionPort", { port })}` : "";
      return {
        code, message, title: translate("serial.serialModel.permissionTitle"),
        body: translate("serial.serialModel.permissionBody", { port: portLine }),
        command: `sudo usermod -aG ${group} $USER`, dialog: !COM.test(port),
      };
    }
    case "busy":
      return { code, message, title: translate("serial.serialModel.busyTitle"), body: translate("serial.serialModel.busyBody"), dialog: false };
    case "notFound":
      return { code, message, title: translate("serial.serialModel.notFoundTitle"), body: message || translate("serial.serialModel.notFoundBody"), dialog: false };
    case "settings":
    case "notSerial":
      return { code, message, title: translate("serial.serialModel.settingsTitle"), body: message, dialog: false };
    case "policy":
      return { code, message, title: translate("serial.serialModel.policyTitle"), body: message, dialog: false };
    default:
      return { code, message, title: translate("serial.serialModel.otherTitle"), body: message, dialog: false };
  }
}

export const isAcmPort = (port: string) => /\/ttyACM\d+$/.test(port);

/** Whether received text starts a line with a modem command (AT..., as a modem manager probes). */
export function holdsModemCommand(received: string): boolean {
  return /(?:^|[\r\n])AT[+^&A-Za-z0-9_]*(?:[?=\r\n]|$)/.test(received);
}

const isUsbPort = (port: string) => port === "" || /ttyUSB|ttyACM|usb|rfcomm/i.test(port) || COM.test(port);

export interface SerialState {
  readonly state: string;
  readonly reason?: string;
  readonly summary?: string;
  readonly error?: Readonly<Record<string, unknown>>;
}

export function readState(value: unknown): SerialState | null {
  if (!isRecord(value) || typeof value.state !== "string") return null;
  return {
    state: value.state,
    ...(typeof value.reason === "string" ? { reason: value.reason } : {}),
    ...(typeof value.summary === "string" ? { summary: value.summary } : {}),
    ...(isRecord(value.error) ? { error: value.error } : {}),
  };
}

/** The text shown for a state, or null when the state needs none. */
export function stateNotice(state: SerialState, reconnect: string | undefined, port: string): string | null {
  const usb = isUsbPort(port);
  const gone = translate(usb ? "serial.serialModel.usbGone" : "serial.serialModel.portGone");
  const back = `${gone}. ${translate(usb ? "serial.serialModel.usbBack" : "serial.serialModel.portBack")}`;
  const mode = reconnect ?? "onReplug";
  if (state.state === "waiting") return mode === "always" ? translate("serial.serialModel.closedReopens") : back;
  if (state.state !== "closed" || state.reason === "user") return null;
  if (state.error) return typeof state.error.message === "string" ? state.error.message : translate("serial.serialModel.closed");
  if (state.reason === "unplugged") return mode === "off" ? gone : back;
  if (state.reason === "policy") return translate("serial.serialModel.closedByPolicy");
  return translate("serial.serialModel.closed");
}

// ---- status line ----

export interface LiveRow {
  readonly sessionId: string;
  readonly serverId: string | null;
  readonly title: string;
  readonly port: string;
  readonly summary: string;
  readonly state: string;
  readonly dtr?: boolean;
  readonly rts?: boolean;
  readonly rxBytes: number;
  readonly txBytes: number;
  readonly owner: string | null;
  readonly orphanOf: string | null;
}

export function readLiveRows(value: unknown): LiveRow[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((r) => {
    if (!isRecord(r) || typeof r.sessionId !== "string") return [];
    return [{
      sessionId: r.sessionId, serverId: typeof r.serverId === "string" ? r.serverId : null, title: text(r.title) ?? "",
      port: text(r.port) ?? "", summary: text(r.summary) ?? "", state: text(r.state) ?? "",
      ...(typeof r.dtr === "boolean" ? { dtr: r.dtr } : {}), ...(typeof r.rts === "boolean" ? { rts: r.rts } : {}),
      rxBytes: typeof r.rxBytes === "number" ? r.rxBytes : 0, txBytes: typeof r.txBytes === "number" ? r.txBytes : 0,
      owner: typeof r.owner === "string" ? r.owner : null, orphanOf: typeof r.orphanOf === "string" ? r.orphanOf : null,
    }];
  });
}

export function statusLine(row: LiveRow, size: (bytes: number) => string): string {
  const lines = [row.dtr === true ? "DTR" : "", row.rts === true ? "RTS" : ""].filter(Boolean).join(" ");
  const state = row.state === "waiting" ? translate("serial.serialModel.statusWaiting") : row.state === "closed" ? translate("serial.serialModel.statusClosed") : "";
  return [
    `${displayPort(row.port)} ${row.summary}`.trim(),
    lines || translate("serial.serialModel.linesOff"),
    `${translate("serial.serialModel.statusRx", { rx: size(row.rxBytes) })} ${translate("serial.serialModel.statusTx", { tx: size(row.txBytes) })}`,
    state,
  ].filter((part) => part !== "").join(" · ");
}

// ---- policy ----

export interface SerialPolicy {
  readonly allow: boolean;
  readonly allowedPorts?: readonly string[];
  readonly maxBaud?: number;
  readonly forceTextLog: boolean;
  readonly forceTimestamps: boolean;
}

export function readPolicy(policy: unknown): SerialPolicy {
  const s = isRecord(policy) && isRecord(policy.serial) ? policy.serial : {};
  return {
    allow: s.allow !== false,
    ...(Array.isArray(s.allowedPorts) ? { allowedPorts: s.allowedPorts.filter((p): p is string => typeof p === "string") } : {}),
    ...(typeof s.maxBaud === "number" ? { maxBaud: s.maxBaud } : {}),
    forceTextLog: s.forceTextLog === true,
    forceTimestamps: s.forceTimestamps === true,
  };
}

export function policyLines(p: SerialPolicy): string[] {
  return [
    ...(!p.allow ? [translate("serial.serialModel.policyBlocked")] : []),
    ...(p.allowedPorts ? [translate("serial.serialModel.policyAllowedPorts", { ports: p.allowedPorts.join(", ") })] : []),
    ...(p.maxBaud !== undefined ? [translate("serial.serialModel.policyMaxBaud", { maxBaud: p.maxBaud })] : []),
    ...(p.forceTextLog ? [translate("serial.serialModel.policyForceTextLog")] : []),
    ...(p.forceTimestamps ? [translate("serial.serialModel.policyForceTimestamps")] : []),
  ];
}

/** A whole-name, case-blind glob: "*", "?" and bracket classes; an unclosed "[" is literal. */
export function portPatternMatches(pattern: string, port: string): boolean {
  let source = "";
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i]!;
    if (c === "*") source += "[\\s\\S]*";
    else if (c === "?") source += "[\\s\\S]";
    else if (c === "[") {
      const close = pattern.indexOf("]", i + 2);
      if (close < 0) {
        source += "\\[";
        continue;
      }
      let body = pattern.slice(i + 1, close);
      const negate = body.startsWith("!") || body.startsWith("^");
      if (negate) body = body.slice(1);
      source += `[${negate ? "^" : ""}${body.replace(/[\\\]^]/g, "\\$&")}]`;
      i = close;
    } else source += c.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");
  }
  try {
    return new RegExp(`^${source}$`, "iu").test(port);
  } catch {
    return pattern.toLowerCase() === port.toLowerCase();
  }
}

/** The message that blocks these settings under the policy, or null. */
export function policyBlock(p: SerialPolicy, port: string, baud: number): string | null {
  if (!p.allow) return translate("serial.serialModel.policyBlockedByAdmin");
  if (p.allowedPorts && !p.allowedPorts.some((pattern) => portPatternMatches(pattern, port.trim()))) {
    return translate("serial.serialModel.policyPortNotAllowed");
  }
  if (p.maxBaud !== undefined && baud > p.maxBaud) return translate("serial.serialModel.policyBaudBlock", { maxBaud: p.maxBaud });
  return null;
}
