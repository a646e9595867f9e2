import { isRecord } from "./text";

/** Line values shown when neither the entry nor the settings' serial section gives one. */
export const SERIAL_DEFAULTS = {
  baud: 9600,
  dataBits: 8,
  parity: "none",
  stopBits: 1,
  flow: "none",
  dtrOnOpen: true,
  rtsOnOpen: true,
  breakMs: 250,
  rxNewline: "none",
  enterSends: "cr",
  localEcho: false,
  charDelayMs: 0,
  lineDelayMs: 0,
  reconnect: "onReplug",
  timestamps: "off",
} as const;

export type SerialKey = keyof typeof SERIAL_DEFAULTS;
export type SerialValues = { -readonly [K in SerialKey]: (typeof SERIAL_DEFAULTS)[K] extends boolean ? boolean : (typeof SERIAL_DEFAULTS)[K] extends number ? number : string };

export const BAUD_PRESETS = [300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600] as const;

export const SERIAL_LIMITS = {
  baudMin: 50,
  baudMax: 4000000,
  breakMin: 10,
  breakMax: 5000,
  charDelayMax: 1000,
  lineDelayMax: 10000,
} as const;

const PARITY_LETTER: Readonly<Record<string, string>> = { none: "N", odd: "O", even: "E", mark: "M", space: "S" };

/** The values in force: the entry's own, else the settings' serial section, else the built-in ones. */
export function effectiveSerial(entry: unknown, defaults: unknown): SerialValues {
  const own = isRecord(entry) ? entry : {};
  const fallback = isRecord(defaults) ? defaults : {};
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(SERIAL_DEFAULTS) as SerialKey[]) {
    const builtIn = SERIAL_DEFAULTS[key];
    const pick = (v: unknown) => (v !== undefined && v !== null && typeof v === typeof builtIn ? v : undefined);
    out[key] = pick(own[key]) ?? pick(fallback[key]) ?? builtIn;
  }
  return out as unknown as SerialValues;
}

/** "9600 8N1". */
export function serialSummary(values: Pick<SerialValues, "baud" | "dataBits" | "parity" | "stopBits">): string {
  return `${values.baud} ${values.dataBits}${PARITY_LETTER[values.parity] ?? "N"}${values.stopBits}`;
}

/** The serial section as sent: absent and null members dropped, texts trimmed, `match` reduced. */
export function cleanSerial(section: unknown): Record<string, unknown> {
  const source = isRecord(section) ? section : {};
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(source)) {
    if (value === undefined || value === null) continue;
    if (key === "match") {
      const match = cleanMatch(value);
      if (match) out.match = match;
    } else {
      out[key] = typeof value === "string" ? value.trim() : value;
    }
  }
  if (typeof out.port !== "string") out.port = "";
  return out;
}

function cleanMatch(value: unknown): Record<string, unknown> | undefined {
  if (!isRecord(value)) return undefined;
  const out: Record<string, unknown> = {};
  if (value.vid !== undefined && value.vid !== null) out.vid = value.vid;
  if (value.pid !== undefined && value.pid !== null) out.pid = value.pid;
  if (typeof value.serialNumber === "string" && value.serialNumber.trim() !== "") out.serialNumber = value.serialNumber.trim();
  return Object.keys(out).length > 0 ? out : undefined;
}

/** The serial section after typing a port by hand: the typed path, no `match`. */
export function typePort(section: unknown, text: string): Record<string, unknown> {
  const base = isRecord(section) ? { ...section } : {};
  base.port = text;
  delete base.match;
  return base;
}
