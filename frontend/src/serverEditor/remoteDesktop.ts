import { isRecord } from "./text";

/*
 * The RDP and VNC sections as the editor shows them. The store keeps no
 * defaults, so the editor reads an absent or unaccepted option as its default
 * and, on save, writes only what differs from it.
 */

export const RDP_DEFAULTS = {
  security: "auto",
  resize: "fit",
  colorDepth: 32,
  clipboard: "inherit",
  certPolicy: "ask",
  codec: "auto",
  imeMode: "remote",
  scale: 100,
  console: false,
  perf: "balanced",
  sound: "local",
} as const;

export const VNC_DEFAULTS = {
  quality: 6,
  compression: 2,
  viewOnly: false,
  clipboard: "inherit",
  shared: true,
  resize: "fit",
} as const;

export type RdpKey = keyof typeof RDP_DEFAULTS;
export type VncKey = keyof typeof VNC_DEFAULTS;
export interface RdpValues {
  security: string; resize: string; colorDepth: number; clipboard: string; certPolicy: string; codec: string;
  imeMode: string; scale: number | "auto"; console: boolean; perf: string; sound: string;
}
export type VncValues = { quality: number; compression: number; viewOnly: boolean; clipboard: string; shared: boolean; resize: string };

export const SCALE_STEPS = [100, 125, 150, 175, 200, 250, 300] as const;
export const COLOR_DEPTHS = [32, 24, 16] as const;

/** The values each RDP option accepts; a stored security "rdp" is kept although the editor does not offer it. */
const RDP_CHOICES: Readonly<Record<RdpKey, readonly unknown[]>> = {
  security: ["auto", "nla", "tls", "rdp"],
  resize: ["dynamic", "fit", "original"],
  colorDepth: COLOR_DEPTHS,
  clipboard: ["inherit", "text", "off"],
  certPolicy: ["ask", "trust-pinned"],
  codec: ["auto", "basic"],
  imeMode: ["remote", "local"],
  scale: [...SCALE_STEPS, "auto"],
  console: [true, false],
  perf: ["speed", "balanced", "quality"],
  sound: ["off", "local"],
};

const VNC_CHOICES: Readonly<Record<Exclude<VncKey, "quality" | "compression">, readonly unknown[]>> = {
  viewOnly: [true, false],
  clipboard: ["inherit", "text", "off"],
  shared: [true, false],
  resize: ["dynamic", "fit", "original"],
};

function level(value: unknown): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? Math.min(9, Math.max(0, Math.round(value))) : undefined;
}

function rdpValue(key: RdpKey, value: unknown): unknown {
  return RDP_CHOICES[key].includes(value) ? value : undefined;
}

function vncValue(key: VncKey, value: unknown): unknown {
  if (key === "quality" || key === "compression") return level(value);
  return VNC_CHOICES[key].includes(value) ? value : undefined;
}

export function readRdp(section: unknown): RdpValues {
  const s = isRecord(section) ? section : {};
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(RDP_DEFAULTS) as RdpKey[]) out[key] = rdpValue(key, s[key]) ?? RDP_DEFAULTS[key];
  return out as unknown as RdpValues;
}

export function readVnc(section: unknown): VncValues {
  const s = isRecord(section) ? section : {};
  const out: Record<string, unknown> = {};
  for (const key of Object.keys(VNC_DEFAULTS) as VncKey[]) out[key] = vncValue(key, s[key]) ?? VNC_DEFAULTS[key];
  return out as unknown as VncValues;
}

// ---- monitor arrangement ----

export interface Monitor {
  readonly w: number;
  readonly h: number;
  readonly x: number;
  readonly y: number;
  readonly scale?: number;
}

export const MONITOR_LIMITS = {
  count: 16,
  minSize: 200,
  maxSize: 8192,
  box: 16383,
  area: 33554432,
  warnArea: 2 * 1920 * 1080,
} as const;

export const RESOLUTION_PRESETS: readonly (readonly [number, number])[] = [
  [1280, 720], [1366, 768], [1600, 900], [1920, 1080], [1920, 1200], [2560, 1440], [3840, 2160], [1024, 768], [1280, 1024],
];

export const NEW_MONITOR: Monitor = { w: 1920, h: 1080, x: 0, y: 0 };

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The layout as the editor reads it: usable entries only, at most 16, values rounded. */
export function readLayout(monitors: unknown): Monitor[] {
  const layout = isRecord(monitors) && Array.isArray(monitors.layout) ? monitors.layout : [];
  const out: Monitor[] = [];
  for (const entry of layout) {
    if (out.length >= MONITOR_LIMITS.count) break;
    if (!isRecord(entry) || !finite(entry.w) || !finite(entry.h) || !finite(entry.x) || !finite(entry.y)) continue;
    const scale = finite(entry.scale) ? Math.round(entry.scale) : undefined;
    out.push({
      w: Math.round(entry.w), h: Math.round(entry.h), x: Math.round(entry.x), y: Math.round(entry.y),
      ...(scale !== undefined && scale >= 100 && scale <= 500 ? { scale } : {}),
    });
  }
  return out;
}

export function isMulti(monitors: unknown): boolean {
  return isRecord(monitors) && monitors.mode === "multi";
}

export type Arrangement = "side" | "stacked" | "custom";

export function arrangementOf(layout: readonly Monitor[]): Arrangement {
  const touching = (axis: "x" | "y", size: "w" | "h", other: "x" | "y") => {
    let edge = 0;
    for (const m of layout) {
      if (m[axis] !== edge || m[other] !== 0) return false;
      edge += m[size];
    }
    return true;
  };
  if (touching("x", "w", "y")) return "side";
  if (touching("y", "h", "x")) return "stacked";
  return "custom";
}

/** The monitors laid out again touching from 0, 0, left to right or top to bottom. */
export function laidOut(layout: readonly Monitor[], arrangement: "side" | "stacked"): Monitor[] {
  let edge = 0;
  return layout.map((m) => {
    const placed = arrangement === "side" ? { ...m, x: edge, y: 0 } : { ...m, x: 0, y: edge };
    edge += arrangement === "side" ? m.w : m.h;
    return placed;
  });
}

/** The first `count` monitors, with copies of the last one added as needed. */
export function withCount(layout: readonly Monitor[], count: number): Monitor[] {
  const arrangement = arrangementOf(layout);
  const kept = layout.slice(0, count);
  const last = kept[kept.length - 1] ?? NEW_MONITOR;
  let right = Math.max(0, ...kept.map((m) => m.x + m.w));
  while (kept.length < count) {
    kept.push({ ...last, x: right, y: last.y });
    right += last.w;
  }
  if (arrangement === "custom" && layout.length > 0) return kept;
  return laidOut(kept, arrangement === "stacked" ? "stacked" : "side");
}

export interface Problem {
  readonly key: string;
  readonly args?: Readonly<Record<string, number>>;
}

const overlaps = (a: Monitor, b: Monitor) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

/** What is wrong with a several-monitor layout, one entry per kind of problem. */
export function layoutProblems(layout: readonly Monitor[], max: number): Problem[] {
  const problems: Problem[] = [];
  const { minSize, maxSize, box, area } = MONITOR_LIMITS;
  if (layout.length < 2 || layout.length > max) problems.push({ key: "serverEditor.monitors.countRange", args: { count: max } });
  const badSize = (v: number) => !Number.isInteger(v) || v < minSize || v > maxSize;
  if (layout.some((m) => badSize(m.w) || badSize(m.h))) problems.push({ key: "serverEditor.monitors.sizeRange", args: { min: minSize, max: maxSize } });
  const first = layout[0];
  if (first && (first.x !== 0 || first.y !== 0)) problems.push({ key: "serverEditor.monitors.primaryOrigin" });
  if (layout.length > 0) {
    const width = Math.max(...layout.map((m) => m.x + m.w)) - Math.min(...layout.map((m) => m.x));
    const height = Math.max(...layout.map((m) => m.y + m.h)) - Math.min(...layout.map((m) => m.y));
    if (width > box || height > box) problems.push({ key: "serverEditor.monitors.boxTooLarge", args: { box } });
  }
  if (totalArea(layout) > area) problems.push({ key: "serverEditor.monitors.areaTooLarge" });
  if (layout.some((a, i) => layout.some((b, j) => j > i && overlaps(a, b)))) problems.push({ key: "serverEditor.monitors.overlap" });
  return problems;
}

export function totalArea(layout: readonly Monitor[]): number {
  return layout.reduce((sum, m) => sum + m.w * m.h, 0);
}

/** The monitor count the administrator policy allows: 1 when it forbids several, else its maximum (4 unless set). */
export function policyMonitorMax(policy: unknown): number {
  const rules = isRecord(policy) && isRecord(policy.remoteDesktop) ? policy.remoteDesktop : null;
  if (!rules) return MONITOR_LIMITS.count;
  if (rules.multiMonitor === false) return 1;
  const max = rules.maxMonitors;
  return typeof max === "number" && Number.isInteger(max) && max >= 1 && max <= 16 ? max : 4;
}

export interface Display {
  readonly w: number;
  readonly h: number;
  readonly x: number;
  readonly y: number;
  readonly primary: boolean;
  readonly scale?: number;
}

const DISPLAY_SCALES = [100, 125, 150, 175, 200, 250, 300, 350, 400, 450, 500];

function nearestScale(percent: number): number {
  return DISPLAY_SCALES.reduce((best, s) => (Math.abs(s - percent) < Math.abs(best - percent) ? s : best));
}

/**
 * This computer's displays as a layout: the primary first at 0, 0, the rest by
 * x then y, even widths, sizes clamped; a monitor that overlaps, exceeds the
 * count or makes the whole too large is dropped.
 */
export function matchDisplays(displays: readonly Display[], max: number): Monitor[] {
  const primary = displays.find((d) => d.primary) ?? displays[0];
  if (!primary) return [];
  const rest = displays.filter((d) => d !== primary).sort((a, b) => a.x - b.x || a.y - b.y);
  const clamp = (v: number) => Math.min(MONITOR_LIMITS.maxSize, Math.max(MONITOR_LIMITS.minSize, v));
  const out: Monitor[] = [];
  for (const d of [primary, ...rest]) {
    if (out.length >= max) break;
    const m: Monitor = {
      w: clamp(Math.floor(d.w / 2) * 2), h: clamp(Math.round(d.h)),
      x: Math.round(d.x - primary.x), y: Math.round(d.y - primary.y),
      ...(d.scale !== undefined ? { scale: nearestScale(d.scale) } : {}),
    };
    const next = [...out, m];
    if (out.some((o) => overlaps(o, m))) continue;
    const box = layoutProblems(next, MONITOR_LIMITS.count).some((p) => p.key === "serverEditor.monitors.boxTooLarge" || p.key === "serverEditor.monitors.areaTooLarge");
    if (box) continue;
    out.push(m);
  }
  return out;
}

// ---- compaction ----

function compactMonitors(monitors: unknown): Record<string, unknown> | undefined {
  if (!isMulti(monitors)) return undefined;
  const layout = readLayout(monitors);
  return layout.length >= 2 ? { mode: "multi", layout } : undefined;
}

/** The section as sent: defaults removed, known options normalised, unknown members kept; undefined when empty. */
export function compactRdp(section: unknown): Record<string, unknown> | undefined {
  if (!isRecord(section)) return undefined;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(section)) {
    if (key in RDP_DEFAULTS) {
      const k = key as RdpKey;
      const v = rdpValue(k, value);
      if (v !== undefined && v !== RDP_DEFAULTS[k]) out[key] = v;
    } else if (key === "monitors") {
      const m = compactMonitors(value);
      if (m) out.monitors = m;
    } else if (value !== undefined) {
      out[key] = value;
    }
  }
  return Object.keys(out).length > 0 ? out : undefined;
}

export function compactVnc(section: unknown): Record<string, unknown> | undefined {
  if (!isRecord(section)) return undefined;
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(section)) {
    if (key in VNC_DEFAULTS) {
      const k = key as VncKey;
      const v = vncValue(k, value);
      if (v !== undefined && v !== VNC_DEFAULTS[k]) out[key] = v;
    } else if (value !== undefined) {
      out[key] = value;
    }
  }
  return Object.keys(out).length > 0 ? out : undefined;
}
