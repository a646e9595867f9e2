import { useCallback, useMemo, useState } from "react";
import { computeMarks, type Basis } from "./diffMarks";
import type { DirListing } from "./entries";

/**
 * The difference marks between a view's two panes: whether they are on, on
 * which basis, the last listing of each side, and where the basis menu is
 * open. `marks` is null while they are off or a side is not listed yet.
 */
export function useDirCompare(sftpId: string | null) {
  const [listings, setListings] = useState<{ local: DirListing | null; remote: DirListing | null }>({ local: null, remote: null });
  const [marksOn, setMarksOn] = useState(false);
  const [basis, setBasis] = useState<Basis>("sizeTime");
  const [basisMenu, setBasisMenu] = useState<{ x: number; y: number } | null>(null);
  const marks = useMemo(() => {
    if (!marksOn || !sftpId || !listings.local || !listings.remote) return null;
    return computeMarks(listings.local.entries, listings.remote.entries, listings.remote.path, basis);
  }, [marksOn, sftpId, listings, basis]);
  const setListing = useCallback((side: "local" | "remote", listing: DirListing) => setListings((x) => ({ ...x, [side]: listing })), []);
  return { marks, marksOn, setMarksOn, basis, setBasis, basisMenu, setBasisMenu, setListing };
}

export type DirCompare = ReturnType<typeof useDirCompare>;
