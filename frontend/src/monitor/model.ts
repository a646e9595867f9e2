import { isObject, section, type PolicySnapshot, type Settings } from "../settings/edit";
import type { TabRecord } from "../tabs/tab";
import type { FsUsage, Mem, NetRate, Sample } from "./sample";

export type Level = "ok" | "warn" | "danger";

const RANK: Readonly<Record<Level, number>> = { ok: 0, warn: 1, danger: 2 };
export const worst = (...levels: Level[]): Level => levels.reduce((a, b) => (RANK[b] > RANK[a] ? b : a), "ok");

/** The connection id the resource item watches for a tab, or null when the tab has none. */
export function watchedId(tab: TabRecord | undefined): string | null {
  if (!tab || tab.state !== "connected") return null;
  if (tab.kind === "terminal") return tab.transport !== "localshell" && tab.sessionId ? tab.sessionId : null;
  if (tab.kind === "sftp") return tab.sftpId ?? null;
  return null;
}

/** The server's own "monitor" section, when it has one. */
function override(server: Readonly<Record<string, unknown>> | undefined): Readonly<Record<string, unknown>> {
  const value = server?.monitor;
  return isObject(value) ? value : {};
}

/** Whether the item watches at all: the policy allows it and the server's switch, else the global one, is on. */
export function monitorWanted(settings: Settings | null, policy: PolicySnapshot | null, server: Readonly<Record<string, unknown>> | undefined): boolean {
  const rules = policy?.monitor;
  if (isObject(rules) && rules.allowed === false) return false;
  const own = override(server).enabled;
  if (typeof own === "boolean") return own;
  return section(settings, "monitor").enabled !== false;
}

export interface ViewSettings {
  readonly warnPercent: number;
  readonly dangerPercent: number;
  readonly showVirtualFs: boolean;
}

export function viewSettings(settings: Settings | null): ViewSettings {
  const m = section(settings, "monitor");
  const pct = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
  return { warnPercent: pct(m.warnPercent, 80), dangerPercent: pct(m.dangerPercent, 90), showVirtualFs: m.showVirtualFs === true };
}

export function diskPathOf(server: Readonly<Record<string, unknown>> | undefined): string {
  const path = override(server).diskPath;
  return typeof path === "string" && path !== "" ? path : "/";
}

export function levelOf(percent: number | undefined, s: ViewSettings): Level {
  if (percent === undefined) return "ok";
  if (percent >= s.dangerPercent) return "danger";
  return percent >= s.warnPercent ? "warn" : "ok";
}

/** Load per core: from 1 a warning, from 2 danger. */
export function loadLevel(load: number, cores: number): Level {
  const perCore = load / Math.max(1, cores);
  return perCore >= 2 ? "danger" : perCore >= 1 ? "warn" : "ok";
}

// ---- CPU history: per monitor id, for the life of the page ----

export const HISTORY_LENGTH = 24;
const histories = new Map<string, number[]>();

/** Records the CPU share of a good sample; other samples leave the history as it is. */
export function recordCpu(sample: Sample): void {
  if (sample.status !== "ok" || sample.cpu?.percent === undefined) return;
  const list = histories.get(sample.connectionId) ?? [];
  list.push(sample.cpu.percent);
  if (list.length > HISTORY_LENGTH) list.splice(0, list.length - HISTORY_LENGTH);
  histories.set(sample.connectionId, list);
}

export const cpuHistory = (monitorId: string): readonly number[] => histories.get(monitorId) ?? [];

/** The CPU figure the level is judged by: the mean of the last three recorded values, else the current one. */
export function cpuLevelValue(history: readonly number[], current: number | undefined): number | undefined {
  const recent = history.slice(-3);
  if (recent.length === 0) return current;
  return recent.reduce((a, b) => a + b, 0) / recent.length;
}

export function memPercent(mem: Mem | undefined): number | undefined {
  if (!mem || mem.totalKb <= 0) return undefined;
  return Math.round(((mem.totalKb - mem.availableKb) / mem.totalKb) * 1000) / 10;
}

export function swapPercent(mem: Mem | undefined): number | undefined {
  if (!mem || mem.swapTotalKb <= 0) return undefined;
  return Math.round(((mem.swapTotalKb - mem.swapFreeKb) / mem.swapTotalKb) * 1000) / 10;
}

/** The mount is the path itself or one of its leading folders. */
function covers(mount: string, path: string): boolean {
  if (mount === "/" || mount === path) return true;
  return path.startsWith(mount.endsWith("/") ? mount : `${mount}/`);
}

/** The local file system that holds the disk path: mounted exactly there, else the longest mount above it. */
export function diskFs(list: readonly FsUsage[] | undefined, diskPath: string): FsUsage | undefined {
  const local = (list ?? []).filter((f) => !f.network);
  const exact = local.find((f) => f.mount === diskPath);
  if (exact) return exact;
  return local.filter((f) => covers(f.mount, diskPath)).sort((a, b) => b.mount.length - a.mount.length)[0];
}

export const deadMounts = (list: readonly FsUsage[] | undefined) => (list ?? []).filter((f) => f.network && f.health === "unresponsive");

export interface ItemParts {
  readonly cpu?: { readonly percent: number; readonly level: Level };
  /** The server reports its CPU, but its first share comes with the next sample: the item keeps its place meanwhile. */
  readonly cpuPending: boolean;
  readonly mem?: { readonly percent: number; readonly level: Level };
  readonly disk?: { readonly mount: string; readonly percent: number; readonly level: Level };
  readonly dead: number;
  readonly level: Level;
}

/** The figures the status bar shows for a sample, each with its level, and the worst of them. */
export function itemParts(sample: Sample, history: readonly number[], s: ViewSettings, diskPath: string): ItemParts {
  const cpuValue = cpuLevelValue(history, sample.cpu?.percent);
  const cpu = sample.cpu?.percent !== undefined ? { percent: sample.cpu.percent, level: levelOf(cpuValue, s) } : undefined;
  const memValue = memPercent(sample.mem);
  const mem = memValue !== undefined ? { percent: memValue, level: levelOf(memValue, s) } : undefined;
  const fs = diskFs(sample.filesystems, diskPath);
  const disk = fs?.usedPercent !== undefined ? { mount: fs.mount, percent: fs.usedPercent, level: levelOf(fs.usedPercent, s) } : undefined;
  const dead = deadMounts(sample.filesystems).length;
  const level = worst(cpu?.level ?? "ok", mem?.level ?? "ok", disk?.level ?? "ok", dead > 0 ? "danger" : "ok");
  const cpuPending = !cpu && sample.cpu !== undefined;
  return { ...(cpu ? { cpu } : {}), cpuPending, ...(mem ? { mem } : {}), ...(disk ? { disk } : {}), dead, level };
}

/** How much the item shows at a status bar width. */
export type WidthStep = "full" | "values" | "icon";
export const widthStep = (width: number): WidthStep => (width >= 1100 ? "full" : width >= 900 ? "values" : "icon");

/** The popover's width: 420 px, or the window's width less 16 px when that is smaller. */
export const popoverWidth = (windowWidth: number) => Math.max(0, Math.min(420, windowWidth - 16));

// ---- Popover lists ----

/** The file systems shown: virtual ones only when asked for; fullest first, then by mount point. */
export function shownFilesystems(list: readonly FsUsage[] | undefined, showVirtual: boolean): { local: FsUsage[]; network: FsUsage[] } {
  const shown = (list ?? []).filter((f) => showVirtual || !f.virtual).sort((a, b) => {
    const d = (b.usedPercent ?? -1) - (a.usedPercent ?? -1);
    return d !== 0 ? d : a.mount < b.mount ? -1 : a.mount > b.mount ? 1 : 0;
  });
  return { local: shown.filter((f) => !f.network), network: shown.filter((f) => f.network) };
}

const HIDDEN_IFACE_PREFIXES = ["docker", "veth", "br-", "virbr", "cni", "flannel", "cali", "vmnet", "tun", "tap"];

/** Loopback and the interfaces of containers, bridges and tunnels stay hidden until asked for. */
export const isHiddenIface = (name: string) => name === "lo" || HIDDEN_IFACE_PREFIXES.some((p) => name.startsWith(p));

export function shownInterfaces(list: readonly NetRate[] | undefined, showAll: boolean): { shown: NetRate[]; hidden: number } {
  const all = list ?? [];
  const shown = showAll ? [...all] : all.filter((n) => !isHiddenIface(n.iface));
  return { shown, hidden: all.length - shown.length };
}

const cell = (v: string | number | undefined) => (v === undefined ? "" : String(v).replace(/[\t\r\n]/g, " "));

/** The file systems as tab-separated text, with a heading line, for the clipboard. */
export function filesystemsTsv(list: readonly FsUsage[], heading: readonly string[]): string {
  const rows = list.map((f) => [f.mount, f.source, f.fstype, f.totalKb, f.usedKb, f.usedPercent, f.inodePercent, f.health].map(cell).join("\t"));
  return [heading.join("\t"), ...rows].join("\n");
}
