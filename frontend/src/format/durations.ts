import { withUnit } from "./displayLanguage";

/** "eta" and "uptime" take seconds, "ms" milliseconds. */
export type DurationKind = "eta" | "uptime" | "ms";

export function fmtDuration(value: number | null | undefined, kind: DurationKind = "ms"): string {
  if (kind === "eta") {
    if (value === null || value === undefined || !Number.isFinite(value) || value < 0) return "";
    const s = Math.round(value);
    if (s < 60) return withUnit(s, "seconds");
    if (s < 3600) return `${withUnit(Math.floor(s / 60), "minutes")} ${withUnit(s % 60, "seconds")}`;
    return `${withUnit(Math.floor(s / 3600), "hours")} ${withUnit(Math.floor((s % 3600) / 60), "minutes")}`;
  }
  if (kind === "uptime") {
    if (value === null || value === undefined || !Number.isFinite(value) || value < 0) return "-";
    const days = Math.floor(value / 86400);
    const hours = Math.floor((value % 86400) / 3600);
    const minutes = Math.floor((value % 3600) / 60);
    if (days > 0) return `${withUnit(days, "days")} ${withUnit(hours, "hours")}`;
    if (hours > 0) return `${withUnit(hours, "hours")} ${withUnit(minutes, "minutes")}`;
    return withUnit(minutes, "minutes");
  }
  if (value === null || value === undefined) return "";
  if (value < 1000) return `${value}ms`;
  const s = value / 1000;
  if (s < 60) return withUnit(s < 10 ? s.toFixed(1) : Math.round(s), "seconds");
  return `${withUnit(Math.floor(s / 60), "minutes")} ${withUnit(Math.round(s % 60), "seconds")}`;
}

/** "fixed" and "ceil" always show one decimal; "ceilTrim" and "round" drop a zero one. */
export type SecondsMode = "fixed" | "ceil" | "ceilTrim" | "round";

/** Milliseconds as seconds with the unit word. */
export function fmtSeconds(ms: number, mode: SecondsMode = "fixed"): string {
  let text: string;
  if (mode === "fixed") text = (ms / 1000).toFixed(1);
  else if (mode === "ceil") text = (Math.ceil(ms / 100) / 10).toFixed(1);
  else if (mode === "ceilTrim") text = String(Math.ceil(ms / 100) / 10);
  else text = String(Math.round(ms / 100) / 10);
  return withUnit(text, "seconds");
}

/** HH:MM:SS of whole seconds; hours go past 24, negatives show as zero. */
export function fmtHms(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const pad2 = (n: number) => String(n).padStart(2, "0");
  return `${pad2(Math.floor(s / 3600))}:${pad2(Math.floor((s % 3600) / 60))}:${pad2(s % 60)}`;
}
