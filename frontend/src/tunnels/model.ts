import { collatedCompare } from "../format";
import { translate } from "../i18n";
import type { CatalogueServer } from "../frame/catalogue";
import { readRules, type ForwardRule } from "../serverEditor/forwards";
import { addressText, effectiveBindHost, errorText, ruleTitle, targetText } from "./rules";

/** The tunnels as the back end reports them, and what the panel and the status chip make of them. */

export type TunnelState = "starting" | "listening" | "forwarding" | "reconnecting" | "needsInput" | "error" | "stopped";

export interface TunnelError {
  readonly code: string;
  readonly message: string;
  readonly at?: number;
}

export interface TunnelInfo {
  readonly tunnelId: string;
  readonly serverId: string;
  readonly ruleId?: string;
  readonly rule: ForwardRule;
  readonly origin: "auto" | "user" | "temp";
  readonly tabSessionId?: string;
  readonly state: TunnelState;
  readonly boundHost?: string;
  readonly boundPort?: number;
  readonly via: readonly string[];
  readonly openedAt?: number;
  readonly error?: TunnelError;
}

export interface TunnelStats {
  readonly tunnelId: string;
  readonly activeConnections: number;
  readonly totalConnections: number;
  readonly bytesOut: number;
  readonly bytesIn: number;
}

const STATES: readonly TunnelState[] = ["starting", "listening", "forwarding", "reconnecting", "needsInput", "error", "stopped"];
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);

/** A tunnel object, or null when it does not read as one. */
export function readTunnel(value: unknown): TunnelInfo | null {
  if (!isObject(value) || typeof value.tunnelId !== "string" || typeof value.serverId !== "string") return null;
  const rule = readRules([value.rule])[0];
  const state = STATES.find((s) => s === value.state);
  if (!rule || !state) return null;
  const error = isObject(value.error) && typeof value.error.code === "string"
    ? { code: value.error.code, message: typeof value.error.message === "string" ? value.error.message : "", ...(typeof value.error.at === "number" ? { at: value.error.at } : {}) }
    : undefined;
  return {
    tunnelId: value.tunnelId,
    serverId: value.serverId,
    ...(typeof value.ruleId === "string" ? { ruleId: value.ruleId } : {}),
    rule,
    origin: value.origin === "auto" || value.origin === "temp" ? value.origin : "user",
    ...(typeof value.tabSessionId === "string" ? { tabSessionId: value.tabSessionId } : {}),
    state,
    ...(typeof value.boundHost === "string" ? { boundHost: value.boundHost } : {}),
    ...(typeof value.boundPort === "number" ? { boundPort: value.boundPort } : {}),
    via: Array.isArray(value.via) ? value.via.filter((v): v is string => typeof v === "string") : [],
    ...(typeof value.openedAt === "number" ? { openedAt: value.openedAt } : {}),
    ...(error ? { error } : {}),
  };
}

function readStats(value: unknown): TunnelStats | null {
  if (!isObject(value) || typeof value.tunnelId !== "string") return null;
  return {
    tunnelId: value.tunnelId,
    activeConnections: count(value.activeConnections),
    totalConnections: count(value.totalConnections),
    bytesOut: count(value.bytesOut),
    bytesIn: count(value.bytesIn),
  };
}

export interface TunnelSnapshot {
  readonly list: readonly TunnelInfo[];
  readonly stats: ReadonlyMap<string, TunnelStats>;
}

/** What the store needs of the facade's `tunnels` namespace. */
export interface TunnelsApi {
  list(): Promise<unknown>;
  onState(listener: (tunnel: unknown) => void): () => void;
  onStats(listener: (list: unknown) => void): () => void;
}

/** One window's copy of the tunnels: the list and the last statistics of each. */
export class TunnelStore {
  private snapshot: TunnelSnapshot = { list: [], stats: new Map() };
  private readonly listeners = new Set<() => void>();

  getSnapshot = (): TunnelSnapshot => this.snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  private set(next: TunnelSnapshot): void {
    this.snapshot = next;
    for (const l of [...this.listeners]) l();
  }

  /** Asks for the list once and follows both events; the function returned stops following. */
  start(api: TunnelsApi): () => void {
    let stopped = false;
    const offs = [api.onState((t) => this.applyState(t)), api.onStats((s) => this.applyStats(s))];
    api.list().then((list) => {
      if (!stopped && Array.isArray(list)) this.replace(list);
    }, () => undefined);
    return () => {
      stopped = true;
      offs.forEach((off) => off());
    };
  }

  replace(list: readonly unknown[]): void {
    const read = list.map(readTunnel).filter((t): t is TunnelInfo => t !== null);
    this.set({ ...this.snapshot, list: read });
  }

  /** A tunnel keeps its place; one that stopped without an error leaves the list. */
  applyState(value: unknown): void {
    const t = readTunnel(value);
    if (!t) return;
    const { list } = this.snapshot;
    const at = list.findIndex((x) => x.tunnelId === t.tunnelId);
    const gone = t.state === "stopped" && !t.error;
    let next: TunnelInfo[];
    if (at < 0) next = gone ? [...list] : [...list, t];
    else next = gone ? list.filter((_, i) => i !== at) : list.map((x, i) => (i === at ? t : x));
    this.set({ ...this.snapshot, list: next });
  }

  applyStats(value: unknown): void {
    if (!Array.isArray(value) || value.length === 0) return;
    const stats = new Map(this.snapshot.stats);
    for (const entry of value) {
      const s = readStats(entry);
      if (s) stats.set(s.tunnelId, s);
    }
    this.set({ ...this.snapshot, stats });
  }
}

// ---- rows and groups ----

export interface Failure {
  readonly code: string;
  readonly message: string;
}

export interface Row {
  readonly key: string;
  readonly serverId: string;
  readonly tunnel?: TunnelInfo;
  readonly rule: ForwardRule;
  readonly state: TunnelState;
  readonly saved: boolean;
  readonly failure?: Failure;
}

export interface Group {
  readonly serverId: string;
  readonly name: string;
  readonly host: string;
  readonly tabs: number;
  readonly rows: readonly Row[];
  readonly note: string;
  readonly inCatalogue: boolean;
}

export const savedKey = (serverId: string, ruleId: string) => `saved:${serverId}:${ruleId}`;

const compareNames = collatedCompare("ko");
const hidden = (t: TunnelInfo) => t.state === "stopped" && !t.error;
export const isActive = (row: Row) => row.tunnel !== undefined && row.state !== "stopped" && row.state !== "error";
export const isOpenState = (state: TunnelState) => state === "listening" || state === "forwarding";

export function serverName(server: CatalogueServer | undefined, serverId: string): string {
  if (!server) return serverId;
  const name = (server.name ?? "").trim();
  return name !== "" ? name : server.host;
}

/** The panel's groups: one per server with tunnels or saved rules, each row a tunnel or a saved rule without one. */
export function buildGroups(
  servers: readonly CatalogueServer[],
  list: readonly TunnelInfo[],
  tabsOf: (serverId: string) => number,
  failures: ReadonlyMap<string, Failure>,
): Group[] {
  const byId = new Map(servers.map((s) => [s.id, s]));
  const rulesOf = new Map(servers.map((s) => [s.id, readRules(s.forwards)]));
  const taken = new Set<string>();
  const rows = new Map<string, Row[]>();
  const push = (serverId: string, row: Row) => rows.set(serverId, [...(rows.get(serverId) ?? []), row]);

  for (const t of list) {
    if (hidden(t)) continue;
    if (t.ruleId !== undefined) taken.add(savedKey(t.serverId, t.ruleId));
    const saved = t.ruleId !== undefined && (rulesOf.get(t.serverId) ?? []).some((r) => r.id === t.ruleId);
    push(t.serverId, { key: t.tunnelId, serverId: t.serverId, tunnel: t, rule: t.rule, state: t.state, saved });
  }
  for (const server of servers) {
    for (const rule of rulesOf.get(server.id) ?? []) {
      const key = savedKey(server.id, rule.id);
      if (taken.has(key)) continue;
      const failure = failures.get(key);
      push(server.id, { key, serverId: server.id, rule, state: failure ? "error" : "stopped", saved: true, ...(failure ? { failure } : {}) });
    }
  }

  const groups: Group[] = [];
  for (const [serverId, own] of rows) {
    const server = byId.get(serverId);
    const tabs = tabsOf(serverId);
    const sorted = [...own].sort((a, b) => compareNames(ruleTitle(a.rule), ruleTitle(b.rule)));
    const note = tabs > 0 ? translate("tunnel.tunnelModel.groupTabs", { tabs })
      : sorted.some(isActive) ? translate("tunnel.tunnelModel.groupNoTabs") : "";
    groups.push({ serverId, name: serverName(server, serverId), host: server?.host ?? "", tabs, rows: sorted, note, inCatalogue: server !== undefined });
  }
  return groups.sort((a, b) => compareNames(a.name, b.name));
}

// ---- what a row offers ----

export interface RowActions {
  readonly close: boolean;
  readonly open: boolean;
  readonly reconnect: boolean;
  readonly freePort: boolean;
  readonly browser: boolean;
  readonly copy: boolean;
  readonly saveAsRule: boolean;
}

export function rowActions(row: Row): RowActions {
  const active = isActive(row);
  const t = row.tunnel;
  const open = t !== undefined && isOpenState(t.state);
  return {
    close: active,
    open: !active,
    reconnect: t !== undefined && (t.state === "needsInput" || t.state === "error"),
    freePort: (t !== undefined && t.state === "error" && t.error?.code === "portInUse") || (!active && row.failure?.code === "portInUse"),
    browser: open && row.rule.kind === "local" && row.rule.open !== undefined,
    copy: open && row.rule.kind !== "remote",
    saveAsRule: t !== undefined && !row.saved,
  };
}

// ---- texts ----

const STATE_KEYS: Readonly<Record<TunnelState, string>> = {
  starting: "tunnel.tunnelModel.stateStarting",
  listening: "tunnel.tunnelModel.stateOpen",
  forwarding: "tunnel.tunnelModel.stateOpen",
  reconnecting: "tunnel.tunnelModel.stateReconnecting",
  needsInput: "tunnel.tunnelModel.stateNeedsInput",
  error: "tunnel.tunnelModel.stateError",
  stopped: "tunnel.tunnelModel.stateClosed",
};

export const stateLabel = (state: TunnelState) => translate(STATE_KEYS[state]);

export type Tone = "busy" | "ok" | "warn" | "bad" | "idle";

export function stateTone(state: TunnelState): Tone {
  switch (state) {
    case "starting": case "reconnecting": return "busy";
    case "listening": case "forwarding": return "ok";
    case "needsInput": return "warn";
    case "error": return "bad";
    default: return "idle";
  }
}

const UNITS = ["KB", "MB", "GB", "TB"];

/** A byte count as 999B, 1.5KB, 150KB, 1MB ... */
export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${Math.floor(bytes)}B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit++;
  }
  const shown = value >= 100 ? String(Math.round(value)) : String(Math.round(value * 10) / 10);
  return `${shown}${UNITS[unit]}`;
}

function boundAddress(row: Row): string {
  const host = row.tunnel?.boundHost ?? effectiveBindHost(row.rule);
  return addressText(host, row.tunnel?.boundPort ?? row.rule.bindPort);
}

export function summaryText(row: Row): string {
  const bind = boundAddress(row);
  if (row.rule.kind === "dynamic") return `${bind} (SOCKS5)`;
  const key = row.rule.kind === "local" ? "tunnel.tunnelModel.summaryLocal" : "tunnel.tunnelModel.summaryRemote";
  return translate(key, { bind, target: targetText(row.rule) });
}

/** The traffic line of a tunnel in an open state, or null. */
export function trafficText(row: Row, stats: TunnelStats | undefined): string | null {
  if (!row.tunnel || !isOpenState(row.tunnel.state)) return null;
  const parts = [translate("tunnel.tunnelModel.statsConnections", { activeConnections: stats?.activeConnections ?? 0 })];
  if (row.rule.kind !== "remote" && stats && stats.totalConnections > 0) {
    parts.push(translate("tunnel.tunnelModel.statsTotal", { totalConnections: stats.totalConnections }));
  }
  if (stats && (stats.bytesOut > 0 || stats.bytesIn > 0)) {
    parts.push(translate("tunnel.tunnelModel.statsBytes", { out: formatBytes(stats.bytesOut), in: formatBytes(stats.bytesIn) }));
  }
  return parts.join(" · ");
}

export function errorLine(row: Row): string | null {
  const t = row.tunnel;
  if (t && (t.state === "error" || t.state === "needsInput") && t.error) return errorText(t.error.code, t.error.message);
  if (!t && row.failure) return errorText(row.failure.code, row.failure.message);
  return null;
}

const anyAddress = (host: string) => host === "0.0.0.0" || host === "::";

/** The address to copy (not for remote rules); a SOCKS5 address carries its scheme. */
export function copyAddress(row: Row): string {
  const host = row.tunnel?.boundHost ?? effectiveBindHost(row.rule);
  const text = addressText(anyAddress(host) ? "127.0.0.1" : host, row.tunnel?.boundPort ?? row.rule.bindPort);
  return row.rule.kind === "dynamic" ? `socks5h://${text}` : text;
}

/** The address a local rule with a browser setting opens. */
export function browserAddress(row: Row): string | null {
  const open = row.rule.open;
  if (!open) return null;
  const bound = row.tunnel?.boundHost;
  const host = bound === undefined || anyAddress(bound) ? "127.0.0.1" : bound;
  const path = open.path?.startsWith("/") ? open.path : "";
  return `${open.scheme}://${addressText(host, row.tunnel?.boundPort ?? row.rule.bindPort)}${path}`;
}

// ---- the status chip, closing and the keep-open notice ----

export interface ChipCounts {
  readonly open: number;
  readonly attention: number;
  readonly reconnecting: number;
}

export function chipCounts(list: readonly TunnelInfo[]): ChipCounts {
  return {
    open: list.filter((t) => t.state !== "stopped").length,
    attention: list.filter((t) => t.state === "error" || t.state === "needsInput").length,
    reconnecting: list.filter((t) => t.state === "reconnecting").length,
  };
}

export function chipTitle(c: ChipCounts): string {
  const parts = [translate("tunnel.tunnelModel.titleOpen", { open: c.open })];
  if (c.attention > 0) parts.push(translate("tunnel.tunnelModel.titleNeedsInput", { error: c.attention }));
  if (c.reconnecting > 0) parts.push(translate("tunnel.tunnelModel.titleReconnecting", { reconnecting: c.reconnecting }));
  return translate("tunnel.tunnelModel.statusTitle", { summary: parts.join(", ") });
}

/**
 * For each server that had a terminal tab and has none now, the number of its
 * tunnels that stay open (not automatic, neither stopped nor failed).
 */
export function keepOpenCounts(before: ReadonlySet<string>, after: ReadonlySet<string>, list: readonly TunnelInfo[]): number[] {
  const out: number[] = [];
  for (const serverId of before) {
    if (after.has(serverId)) continue;
    const n = list.filter((t) => t.serverId === serverId && t.origin !== "auto" && t.state !== "stopped" && t.state !== "error").length;
    if (n > 0) out.push(n);
  }
  return out;
}
