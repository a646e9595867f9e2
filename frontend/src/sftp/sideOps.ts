import type { Facade } from "../ipc/facade";
import { readListing, type DirListing } from "./entries";
import { readIdNames, readResults, type ChmodSpec, type IdNames, type PathResult } from "./permModel";

/** The file operations of one pane's side. */
export interface SideOps {
  readonly side: "local" | "remote";
  /** The server of a remote side. */
  readonly serverId?: string;
  /** Panes of one scope reload each other after changes. */
  readonly scope: string;
  home(): Promise<string>;
  list(path: string): Promise<DirListing>;
  mkdir(path: string): Promise<void>;
  rename(from: string, to: string, move?: boolean): Promise<void>;
  remove(paths: readonly string[]): Promise<void>;
  roots?(): Promise<string[]>;
  chmodEach?(paths: readonly string[], spec: ChmodSpec): Promise<PathResult[]>;
  chownEach?(paths: readonly string[], uid: number | null, gid: number | null, recursive: boolean): Promise<PathResult[]>;
  idNames?(): Promise<IdNames>;
  freeSpace?(path: string): Promise<number | null>;
}

export function localOps(api: Facade): SideOps {
  return {
    side: "local",
    scope: "local",
    home: async () => String(await api.local.home()),
    list: async (path) => readListing(await api.local.list(path), path),
    mkdir: async (path) => void (await api.local.mkdir(path)),
    rename: async (from, to, move) => void (await api.local.rename(from, to, { move: move === true })),
    remove: async (paths) => void (await api.local.remove([...paths])),
    roots: async () => {
      const r = await api.local.roots();
      return Array.isArray(r) ? r.filter((x): x is string => typeof x === "string") : [];
    },
  };
}

export function remoteOps(api: Facade, sftpId: string, serverId: string): SideOps {
  return {
    side: "remote",
    serverId,
    scope: `srv:${serverId}`,
    home: async () => String(await api.sftp.home(sftpId)),
    list: async (path) => readListing(await api.sftp.list(sftpId, path), path),
    mkdir: async (path) => void (await api.sftp.mkdir(sftpId, path)),
    rename: async (from, to, move) => void (await api.sftp.rename(sftpId, from, to, { move: move === true })),
    remove: async (paths) => void (await api.sftp.remove(sftpId, [...paths])),
    chmodEach: async (paths, spec) => readResults(await api.sftp.chmodEach(sftpId, [...paths], spec)),
    chownEach: async (paths, uid, gid, recursive) => readResults(await api.sftp.chownEach(sftpId, [...paths], uid, gid, recursive)),
    idNames: async () => readIdNames(await api.sftp.idNames(sftpId)),
    freeSpace: async (path) => {
      const v = await api.sftp.freeSpace(sftpId, path);
      return typeof v === "number" && Number.isFinite(v) ? v : null;
    },
  };
}
