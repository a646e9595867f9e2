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

/** A file named as a mark: a local path, or a remote one labelled with its server. */
export function markOf(side: "local" | "remote", path: string, sftpId: string | null, serverName: string): FileMark {
  return side === "local"
    ? { source: { kind: "local", path }, label: path }
    : { source: { kind: "remote", sftpId: sftpId ?? "", path }, label: `${serverName}:${path}` };
}

/** What a pane of a file view needs of the window's mark: marking a file and comparing one with the mark, which clears it. */
export function useFileMarkApi(sftpId: string | null, serverName: string, compare: (a: FileMark, b: FileMark) => void) {
  const mark = useFileMark();
  return (side: "local" | "remote") => ({
    markedPath: markedPathOn(mark, side, sftpId),
    hasMark: mark !== null,
    mark: (path: string) => setFileMark(markOf(side, path, sftpId, serverName)),
    compareWith: (path: string) => {
      if (!mark) return;
      compare(mark, markOf(side, path, sftpId, serverName));
      setFileMark(null);
    },
  });
}
