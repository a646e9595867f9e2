const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

/** Each view family has its own established size form. */
export type BytesKind = "file" | "serial" | "tunnel" | "paste" | "iec" | "log" | "mb";

function fileSize(bytes: number): string {
  if (bytes < KIB) return `${bytes} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / KIB;
  let i = 0;
  while (value >= KIB && i < units.length - 1) {
    value /= KIB;
    i += 1;
  }
  return `${value.toFixed(value >= 100 ? 0 : 1)} ${units[i]}`;
}

function tunnelSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < KIB) {
    return `${Number.isFinite(bytes) ? Math.max(0, Math.floor(bytes)) : 0}B`;
  }
  const units = ["KB", "MB", "GB", "TB"];
  let value = bytes / KIB;
  let i = 0;
  while (value >= KIB && i < units.length - 1) {
    value /= KIB;
    i += 1;
  }
  const shown = value >= 100 ? Math.round(value) : Math.round(value * 10) / 10;
  return `${shown}${units[i]}`;
}

export function fmtBytes(bytes: number, kind: BytesKind = "file"): string {
  switch (kind) {
    case "file":
      return fileSize(bytes);
    case "serial":
      if (!Number.isFinite(bytes) || bytes < 0) return "0 B";
      if (bytes < KIB) return `${Math.floor(bytes)} B`;
      if (bytes < MIB) return `${Math.round(bytes / KIB)} KB`;
      return `${(bytes / MIB).toFixed(1)} MB`;
    case "tunnel":
      return tunnelSize(bytes);
    case "paste":
      if (bytes < KIB) return `${bytes}B`;
      if (bytes < MIB) return `${(bytes / KIB).toFixed(bytes < 10 * KIB ? 1 : 0)}KB`;
      return `${(bytes / MIB).toFixed(1)}MB`;
    case "iec":
      if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MiB`;
      if (bytes >= KIB) return `${(bytes / KIB).toFixed(bytes >= 10 * KIB ? 0 : 1)} KiB`;
      return `${bytes} B`;
    case "log":
      if (bytes < KIB) return `${bytes} B`;
      if (bytes < MIB) return `${(bytes / KIB).toFixed(1)} KB`;
      if (bytes < GIB) return `${(bytes / MIB).toFixed(1)} MB`;
      return `${(bytes / GIB).toFixed(2)} GB`;
    case "mb":
      return `${(bytes / MIB).toFixed(1)} MB`;
  }
}

function scaled(value: number, units: readonly string[]): string {
  let i = 0;
  while (value >= KIB && i < units.length - 1) {
    value /= KIB;
    i += 1;
  }
  const shown = i === 0 ? String(Math.round(value)) : value.toFixed(value < 100 ? 1 : 0);
  return `${shown} ${units[i]}`;
}

/** A size given in kibibytes; "-" when unknown. */
export function fmtKb(kib: number | null | undefined): string {
  if (kib === null || kib === undefined || !Number.isFinite(kib)) return "-";
  return scaled(kib, ["KB", "MB", "GB", "TB", "PB"]);
}

/** A transfer rate in bytes per second. */
export function fmtRate(bytesPerSecond: number): string {
  if (!Number.isFinite(bytesPerSecond) || bytesPerSecond < 1) return "0 B/s";
  return scaled(bytesPerSecond, ["B/s", "KB/s", "MB/s", "GB/s"]);
}
