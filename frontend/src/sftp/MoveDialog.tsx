import { useEffect, useMemo, useRef, useState } from "react";
import { scopeList } from "../bookmarks/model";
import { reloadBookmarks, useBookmarks } from "../bookmarks/windowList";
import { useFrameStore } from "../frame/FrameContext";
import { collatedCompare } from "../format";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { Dialog } from "../ui/Dialog";
import { isFolder, isOperableName, visibleName } from "./entries";
import { joinPath, parentPath } from "./paths";
import type { SideOps } from "./sideOps";
import "./sftp.css";

const READ_DELAY_MS = 150;
const compareNames = collatedCompare("ko");

/** "Move…": a folder typed or picked from the subfolders or the side's favourites. */
export function MoveDialog(props: { ops: SideOps; start: string; onMove(dir: string): void; onClose(): void }) {
  const { t } = useI18n();
  const store = useFrameStore();
  // Asked again each time the dialog opens; declared first, so the list's own first read is this one.
  useEffect(() => void reloadBookmarks(store), [store]);
  const bookmarks = useBookmarks(store);
  const favorites = useMemo(() => {
    const { side, serverId } = props.ops;
    // The back end answers the list sorted; a remote side shows its server's own, then the global ones.
    const scoped = side === "local" ? bookmarks : [...(serverId ? scopeList(bookmarks, serverId) : []), ...scopeList(bookmarks, null)];
    return scoped.flatMap((b) => {
      const path = side === "local" ? b.localPath : b.remotePath;
      return typeof path === "string" && path !== "" ? [{ id: b.id, name: b.name, path }] : [];
    });
  }, [bookmarks, props.ops]);
  const [path, setPath] = useState(props.start);
  const [folders, setFolders] = useState<string[]>([]);
  const [readOk, setReadOk] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const seq = useRef(0);

  useEffect(() => {
    const n = ++seq.current;
    setReadOk(false);
    const timer = setTimeout(() => {
      props.ops.list(path.trim()).then((l) => {
        if (n !== seq.current) return;
        setFolders(l.entries.filter((e) => isFolder(e) && isOperableName(e.name)).map((e) => e.name).sort(compareNames));
        setReadOk(true);
        setError(null);
      }, (e) => {
        if (n !== seq.current) return;
        setFolders([]);
        setError(displayError(e));
      });
    }, READ_DELAY_MS);
    return () => clearTimeout(timer);
  }, [path, props.ops]);

  const up = parentPath(path.trim());
  return (
    <Dialog title={t("sftp.moveDialog.title")} onClose={props.onClose}
      buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "move", label: t("sftp.moveDialog.moveHere"), style: "primary", disabled: path.trim() === "" || !readOk }]}
      onButton={(id) => (id === "move" ? props.onMove(path.trim()) : props.onClose())}>
      <label className="move-path">{t("sftp.moveDialog.pathLabel")}<input value={path} autoFocus onChange={(e) => setPath(e.target.value)} /></label>
      {error && <p role="alert" className="perm-error">{error}</p>}
      <ul className="move-folders" aria-label={t("sftp.moveDialog.folders")}>
        {up && <li><button type="button" onClick={() => setPath(up)}>..</button></li>}
        {folders.map((f) => <li key={f}><button type="button" onClick={() => setPath(joinPath(path.trim(), f))}>📁 {visibleName(f)}</button></li>)}
      </ul>
      {favorites.length > 0 && (
        <ul className="move-favorites" aria-label={t("sftp.moveDialog.favorites")}>
          {favorites.map((f) => <li key={f.id}><button type="button" onClick={() => setPath(f.path)}>★ {f.name} <small>{f.path}</small></button></li>)}
        </ul>
      )}
    </Dialog>
  );
}
