/** What the export dialog sends and shows of a diagnostics bundle. */

export interface ExportOptions {
  readonly includeAudit: boolean;
  readonly mask: boolean;
  readonly note: string;
}

export const DEFAULT_EXPORT_OPTIONS: ExportOptions = { includeAudit: false, mask: true, note: "" };

export interface PreviewEntry {
  readonly name: string;
  readonly size: number;
}

export interface Preview {
  readonly entries: readonly PreviewEntry[];
  readonly total: number;
}

export interface ExportResult {
  readonly path: string;
  readonly entries: readonly PreviewEntry[];
}

export type EntryCategory = "audit" | "crash" | "system" | "connections" | "logs" | "other";

export const CATEGORIES: readonly EntryCategory[] = ["audit", "crash", "system", "connections", "logs", "other"];

export type CategoryTotals = Readonly<Record<EntryCategory, { readonly count: number; readonly size: number }>>;

/** The options as sent: the note without surrounding white space. */
export function sentOptions(options: ExportOptions): ExportOptions {
  return { includeAudit: options.includeAudit, mask: options.mask, note: options.note.trim() };
}

const SYSTEM_FILES = new Set(["system.txt", "manifest.json", "settings-sanitized.json"]);
const LOG_FILE = /^(diag|updater|bridge)(\.[0-9]+)?\.log$/;

/** The category of a bundle entry, by its name; the first matching rule wins. */
export function entryCategory(name: string): EntryCategory {
  const path = name.replace(/\\/g, "/").toLowerCase();
  const base = path.slice(path.lastIndexOf("/") + 1);
  if (path.startsWith("audit/") || base.startsWith("audit")) return "audit";
  if (base.startsWith("crash-") || base === "last-crash.marker") return "crash";
  if (SYSTEM_FILES.has(base)) return "system";
  if (base === "connections.json") return "connections";
  if (LOG_FILE.test(base)) return "logs";
  return "other";
}

/** The number of entries and the sum of their sizes in each category. */
export function categoryTotals(entries: readonly PreviewEntry[]): CategoryTotals {
  const totals = Object.fromEntries(CATEGORIES.map((c) => [c, { count: 0, size: 0 }])) as Record<EntryCategory, { count: number; size: number }>;
  for (const entry of entries) {
    const slot = totals[entryCategory(entry.name)];
    slot.count += 1;
    slot.size += entry.size;
  }
  return totals;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function readEntries(value: unknown): PreviewEntry[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((e) =>
    isObject(e) && typeof e.name === "string" && typeof e.size === "number" && Number.isFinite(e.size) ? [{ name: e.name, size: e.size }] : [],
  );
}

/** The answer of "diag:preview"; a total that is not a number is the sum of the entries. */
export function readPreview(answer: unknown): Preview {
  const entries = readEntries(isObject(answer) ? answer.entries : undefined);
  const total = isObject(answer) && typeof answer.total === "number" && Number.isFinite(answer.total)
    ? answer.total
    : entries.reduce((sum, e) => sum + e.size, 0);
  return { entries, total };
}

/** The answer of "diag:export": null when the user cancelled the file dialog. */
export function readExportResult(answer: unknown): ExportResult | null {
  if (!isObject(answer)) return null;
  return { path: typeof answer.path === "string" ? answer.path : "", entries: readEntries(answer.entries) };
}

/** The folder of a written file: the text before the last separator, a drive letter getting its backslash. */
export function folderOf(path: string): string {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  if (at < 0) return path;
  if (at === 0) return path.charAt(0);
  const folder = path.slice(0, at);
  return /^[A-Za-z]:$/.test(folder) ? `${folder}\\` : folder;
}
