import { useSyncExternalStore } from "react";

/** The window's one file marked for comparison. */
export type MarkSource =
  | { readonly kind: "local"; readonly path: string }
  | { readonly kind: "remote"; readonly sftpId: string; readonly path: string }
  | { readonly kind: "backup"; readonly id: string; readonly path: string };

export interface FileMark {
  readonly source: MarkSource;
  readonly label: string;
}

let mark: FileMark | null = null;
const listeners = new Set<() => void>();

export function setFileMark(next: FileMark | null): void {
  mark = next;
  for (const l of [...listeners]) l();
}

export function useFileMark(): FileMark | null {
  return useSyncExternalStore((l) => {
    listeners.add(l);
    return () => listeners.delete(l);
  }, () => mark);
}

/** The marked path when it lies on this side (and, remotely, this connection). */
export function markedPathOn(m: FileMark | null, side: "local" | "remote", sftpId: string | null): string | null {
  if (!m) return null;
  if (side === "local" && m.source.kind === "local") return m.source.path;
  if (side === "remote" && m.source.kind === "remote" && m.source.sftpId === sftpId) return m.source.path;
  return null;
}
