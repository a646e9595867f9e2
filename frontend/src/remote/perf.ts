/*
 * The RDP screen's speed panel: one window of counts per second, turned into
 * the rows the panel and its copy text show.
 */
import type { Stats } from "./frames";

export interface PerfWindow {
  chunks: number;
  bytes: number;
  paints: number[];
  inputs: number[];
}

export const newWindow = (): PerfWindow => ({ chunks: 0, bytes: 0, paints: [], inputs: [] });

export interface PerfRow {
  readonly key: string;
  readonly value: string;
}

/** The value at floor(0.95 × count) of the sorted list, at most the last. */
export function p95(values: readonly number[]): number | null {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(Math.floor(0.95 * sorted.length), sorted.length - 1)]!;
}

const avg = (values: readonly number[]) => (values.length ? values.reduce((a, b) => a + b, 0) / values.length : null);
const fixed = (v: number | null, digits: number) => (v === null || !Number.isFinite(v) ? "-" : v.toFixed(digits));

export interface Snapshot {
  readonly rows: readonly PerfRow[];
}

/**
 * The rows of one finished window. `lastInput` is the newest input-to-screen
 * sample with its time, shown when the window has none and it is recent.
 */
export function snapshot(
  w: PerfWindow,
  elapsedMs: number,
  stats: { readonly stats: Stats; readonly receivedAt: number } | null,
  lastInput: { readonly ms: number; readonly at: number } | null,
  now: number,
): Snapshot {
  const secs = elapsedMs > 0 ? elapsedMs / 1000 : 1;
  const s = stats?.stats;
  const statWindow = s && s.windowMs > 0 ? s.windowMs / 1000 : 1;
  const input = avg(w.inputs) ?? (lastInput && now - lastInput.at <= 10_000 ? lastInput.ms : null);
  const codec = !s ? "-" : s.codec === 1 ? "RemoteFX" : s.codec === 2 ? "remote.perf.codecBitmap" : "remote.perf.codecUnknown";
  const rows: PerfRow[] = [
    { key: "remote.perf.rowFps", value: `${fixed(w.chunks / secs, 1)} / ${fixed(w.bytes / secs / 1_000_000, 1)}` },
    { key: "remote.perf.rowServerUpdates", value: s ? fixed(s.serverUpdates / statWindow, 1) : "-" },
    { key: "remote.perf.rowDecode", value: s ? `${fixed(s.decodeAvgUs / 1000, 2)} / ${fixed(s.decodeP95Us / 1000, 2)}` : "-" },
    { key: "remote.perf.rowTransfer", value: stats ? fixed(Math.max(0, stats.receivedAt - stats.stats.sentUnixMs), 0) : "-" },
    { key: "remote.perf.rowPaint", value: w.paints.length ? `${fixed(avg(w.paints), 2)} / ${fixed(p95(w.paints), 2)}` : "-" },
    { key: "remote.perf.rowAckWait", value: s ? fixed(s.ackWaitMs, 0) : "-" },
    { key: "remote.perf.rowSkipped", value: s ? `${fixed(s.skipped / statWindow, 1)} / ${fixed(s.merged / statWindow, 1)}` : "-" },
    { key: "remote.perf.rowInputToScreen", value: fixed(input, 0) },
    { key: "remote.perf.rowBuild", value: !s ? "-" : (s.flags & 1) !== 0 ? "debug" : "release" },
    { key: "remote.perf.rowCodec", value: codec },
  ];
  return { rows };
}

/** Whether an input-to-screen sample is kept. */
export const keptSample = (ms: number) => ms >= 0 && ms <= 3000;
