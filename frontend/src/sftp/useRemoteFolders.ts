import { useMemo } from "react";
import { listingFolders, type FolderSource } from "../bookmarks/FolderTree";
import type { Facade } from "../ipc/facade";

/** The remote folders of an open file connection for a folder picker; null while there is none. */
export function useRemoteFolders(api: Facade, sftpId: string | null): FolderSource | null {
  return useMemo<FolderSource | null>(() => (sftpId ? {
    roots: async () => ["/"],
    folders: async (p) => listingFolders(await api.sftp.list(sftpId, p), p),
  } : null), [api, sftpId]);
}
