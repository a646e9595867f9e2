/*
 * The resource sample a monitor sends, read defensively: a figure of the
 * wrong type is left out, so the views never divide by a string or a null.
 */

export type MonitorStatus = "starting" | "ok" | "unsupported" | "error" | "disabled" | "stale";
export type Health = "ok" | "slow" | "unresponsive" | "unknown";

export interface Cpu {
  readonly percent?: number;
  readonly cores: number;
  readonly iowait?: number;
  readonly steal?: number;
  readonly load: readonly [number, number, number] | null;
}

export interface Mem {
  readonly totalKb: number;
  readonly availableKb: number;
  readonly swapTotalKb: number;
  readonly swapFreeKb: number;
}

export interface NetRate {
  readonly iface: string;
  readonly rxBps: number;
  readonly txBps: number;
}

export interface FsUsage {
  readonly mount: string;
  readonly source: string;
  readonly fstype: string;
  readonly network: boolean;
  readonly virtual: boolean;
  readonly totalKb?: number;
  readonly usedKb?: number;
  readonly usedPercent?: number;
  readonly inodePercent?: number;
  readonly health: Health;
}

export interface Sample {
  readonly connectionId: string;
  readonly at: number;
  readonly status: MonitorStatus;
  readonly os?: { readonly kind: string; readonly name?: string; readonly kernel?: string };
  readonly uptimeSec?: number;
  readonly cpu?: Cpu;
  readonly mem?: Mem;
  readonly net?: readonly NetRate[];
  readonly filesystems?: readonly FsUsage[];
  readonly error?: string;
  readonly intervalSec: number;
  readonly lastOkAt?: number;
}

const STATUSES: readonly MonitorStatus[] = ["starting", "ok", "unsupported", "error", "disabled", "stale"];
const HEALTHS: readonly Health[] = ["ok", "slow", "unresponsive", "unknown"];

type Obj = Readonly<Record<string, unknown>>;
const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
/** Keeps only the members that are set, so optional fields stay absent rather than undefined. */
const defined = <T extends object>(o: T): T => Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as T;

function readCpu(v: unknown): Cpu | undefined {
  if (!isObj(v)) return undefined;
  const load = Array.isArray(v.load) && v.load.length === 3 && v.load.every((x) => num(x) !== undefined)
    ? (v.load as [number, number, number]) : null;
  return defined({ percent: num(v.percent), cores: Math.max(1, num(v.cores) ?? 1), iowait: num(v.iowait), steal: num(v.steal), load });
}

function readMem(v: unknown): Mem | undefined {
  if (!isObj(v)) return undefined;
  const totalKb = num(v.totalKb);
  const availableKb = num(v.availableKb);
  if (totalKb === undefined || availableKb === undefined) return undefined;
  return { totalKb, availableKb, swapTotalKb: num(v.swapTotalKb) ?? 0, swapFreeKb: num(v.swapFreeKb) ?? 0 };
}

function readNet(v: unknown): NetRate[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v.filter(isObj).flatMap((n) => {
    const iface = text(n.iface);
    return iface === undefined ? [] : [{ iface, rxBps: num(n.rxBps) ?? 0, txBps: num(n.txBps) ?? 0 }];
  });
}

function readFs(v: unknown): FsUsage[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v.filter(isObj).flatMap((f) => {
    const mount = text(f.mount);
    if (mount === undefined) return [];
    return [defined({
      mount, source: text(f.source) ?? "", fstype: text(f.fstype) ?? "", network: f.network === true, virtual: f.virtual === true,
      totalKb: num(f.totalKb), usedKb: num(f.usedKb), usedPercent: num(f.usedPercent), inodePercent: num(f.inodePercent),
      health: HEALTHS.includes(f.health as Health) ? (f.health as Health) : "unknown",
    })];
  });
}

/** The sample in an event or a subscribe answer, or null when it is not one. */
export function readSample(value: unknown): Sample | null {
  if (!isObj(value)) return null;
  const connectionId = text(value.connectionId);
  const status = value.status as MonitorStatus;
  if (connectionId === undefined || !STATUSES.includes(status)) return null;
  const os = isObj(value.os) && typeof value.os.kind === "string"
    ? defined({ kind: value.os.kind, name: text(value.os.name), kernel: text(value.os.kernel) }) : undefined;
  return defined({
    connectionId, at: num(value.at) ?? 0, status, os, uptimeSec: num(value.uptimeSec), cpu: readCpu(value.cpu), mem: readMem(value.mem),
    net: readNet(value.net), filesystems: readFs(value.filesystems), error: text(value.error), intervalSec: num(value.intervalSec) ?? 0,
    lastOkAt: num(value.lastOkAt),
  });
}
