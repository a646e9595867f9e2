/*
 * The backup page's import and undo groups: the import tools, the found
 * sources of a scan and the undo snapshots.
 */
import type { SourceKind } from "./sections";

export type Input = "file" | "folder" | "zip";

export interface Tool {
  readonly kind: Exclude<SourceKind, "orbackup">;
  readonly inputs: readonly Input[];
}

/** Each tool's own word stem names its "imports" and "hint" texts. */
export const TOOLS: readonly Tool[] = [
  { kind: "ssh-config", inputs: ["file"] },
  { kind: "csv", inputs: ["file"] },
  { kind: "securecrt", inputs: ["folder", "zip", "file"] },
  { kind: "xshell", inputs: ["folder", "zip", "file"] },
  { kind: "putty", inputs: ["file", "folder"] },
  { kind: "mobaxterm", inputs: ["file"] },
  { kind: "winscp", inputs: ["file"] },
  { kind: "mremoteng", inputs: ["file"] },
  { kind: "filezilla", inputs: ["file"] },
];

/** "ssh-config" becomes "sshConfig", the key segment of its texts. */
export const toolKey = (kind: string): string => kind.replace(/-([a-z])/g, (_, c: string) => c.toUpperCase());

export interface Found {
  readonly kind: SourceKind;
  readonly path: string;
  readonly count: number;
  readonly label: string;
}

export function readFound(value: unknown): Found[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((v) => {
    if (typeof v !== "object" || v === null) return [];
    const { kind, path, count, label } = v as Record<string, unknown>;
    if (typeof kind !== "string" || typeof path !== "string") return [];
    return [{ kind: kind as SourceKind, path, count: typeof count === "number" ? count : 0, label: typeof label === "string" ? label : "" }];
  });
}

export const isRegistryPath = (path: string): boolean => path.startsWith("registry:");

/** A path of at most two components whole, a longer one as "…/" and its last two. */
export function shortPath(path: string): string {
  const parts = path.split(/[\\/]/).filter((p) => p !== "");
  if (parts.length <= 2) return path;
  return `…/${parts.slice(-2).join("/")}`;
}

export interface BackupInfo {
  readonly name: string;
  readonly createdAt: string;
  readonly source: string;
  readonly mode: string | null;
}

export function readBackups(value: unknown): BackupInfo[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((v) => {
    if (typeof v !== "object" || v === null) return [];
    const { name, createdAt, source, mode } = v as Record<string, unknown>;
    if (typeof name !== "string") return [];
    return [{
      name,
      createdAt: typeof createdAt === "string" ? createdAt : "",
      source: typeof source === "string" ? source : "orbackup",
      mode: typeof mode === "string" ? mode : null,
    }];
  });
}

/** The snapshot an undo would restore: the newest one an import made. */
export const undoCandidate = (list: readonly BackupInfo[]): BackupInfo | null => list.find((b) => b.source !== "undo") ?? null;
