import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { useFrameStore } from "../frame/FrameContext";
import { recentLocations } from "../storage/local";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { BookmarkManager } from "./BookmarkManager";
import type { FolderSource } from "./FolderTree";
import { menuLabel, quickSaveRequest, scopeList, type Bookmark, type Location, type Options } from "./model";
import { reloadBookmarks, replaceBookmarks, useBookmarks } from "./windowList";
import "./bookmarks.css";

const RECENTS_SHOWN = 10;

/** A favourite to open; a recent location gives only its server and remote folder. */
export type OpenRequest = Bookmark | { readonly serverId: string; readonly remotePath: string };

export interface BookmarkControlProps {
  readonly serverId: string;
  readonly serverName: string;
  readonly location: Location;
  readonly options: Options;
  readonly onOpen: (favorite: OpenRequest) => void;
  readonly notify: (tone: "info" | "warn" | "error", text: string) => void;
  /** Each increase opens the manager once. */
  readonly manageRequest: number;
  /** Each increase saves the current location once. */
  readonly saveRequest: number;
  /** The connected server's folders, or null without a connection. */
  readonly remoteSource: FolderSource | null;
}

/** The three favourites buttons of a file view's toolbar, with their menu and the manager. */
export function BookmarkControl(props: BookmarkControlProps) {
  const { t } = useI18n();
  const store = useFrameStore();
  const list = useBookmarks(store);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const [managing, setManaging] = useState(false);
  const listButton = useRef<HTMLButtonElement>(null);
  const latest = useRef(props);
  latest.current = props;

  const quickSave = async () => {
    const { serverId, location, options, notify } = latest.current;
    const request = quickSaveRequest(serverId, location, options);
    if (!request) {
      notify("warn", t("sftp.bookmarkMenu.nothingToSave"));
      return;
    }
    if (!store.api) return;
    try {
      replaceBookmarks(store, await store.api.bookmarks.save(request));
      notify("info", t("sftp.bookmarkMenu.saved", { name: String(request.name) }));
    } catch (e) {
      notify("error", displayError(e));
    }
  };

  // The save and manage commands reach the view through its two counters.
  const counters = useRef({ save: props.saveRequest, manage: props.manageRequest });
  useEffect(() => {
    if (props.saveRequest === counters.current.save) return;
    counters.current.save = props.saveRequest;
    void quickSave();
  }, [props.saveRequest]);
  useEffect(() => {
    if (props.manageRequest === counters.current.manage) return;
    counters.current.manage = props.manageRequest;
    setManaging(true);
  }, [props.manageRequest]);

  const openList = async () => {
    const r = listButton.current?.getBoundingClientRect();
    await reloadBookmarks(store);
    setMenuAt({ x: r?.left ?? 0, y: r?.bottom ?? 0 });
  };

  const entries = (): MenuEntry[] => {
    const tags = { sync: t("sftp.bookmarkMenu.syncTag"), compare: t("sftp.bookmarkMenu.compareTag") };
    const items = (scoped: readonly Bookmark[]): MenuEntry[] =>
      scoped.length > 0
        ? scoped.map((b) => ({ label: menuLabel(b, tags), run: () => props.onOpen(b) }))
        : [{ label: t("sftp.bookmarkMenu.noneSaved"), disabled: true }];
    const recents = recentLocations().filter((r) => r.serverId === props.serverId).slice(0, RECENTS_SHOWN);
    return [
      { label: props.serverName, disabled: true },
      ...items(scopeList(list, props.serverId)),
      { label: t("sftp.bookmarkMenu.groupGlobal"), disabled: true, separatorBefore: true },
      ...items(scopeList(list, null)),
      { label: `★ ${t("sftp.bookmarkMenu.saveHere")}`, run: () => void quickSave(), separatorBefore: true },
      { label: t("sftp.bookmarkMenu.manage"), run: () => setManaging(true) },
      {
        label: t("sftp.bookmarkMenu.recents"),
        submenu: recents.length > 0
          ? recents.map((r) => ({ label: r.path, run: () => props.onOpen({ serverId: r.serverId, remotePath: r.path }) }))
          : [{ label: t("sftp.bookmarkMenu.noRecents"), disabled: true }],
      },
    ];
  };

  return (
    <span className="bookmark-control">
      <button type="button" aria-label={t("sftp.bookmarkMenu.saveButton")} data-tip={t("sftp.bookmarkMenu.saveButton")} onClick={() => void quickSave()}>★</button>
      <button ref={listButton} type="button" aria-label={t("sftp.bookmarkMenu.listButton")} data-tip={t("sftp.bookmarkMenu.listButton")}
        aria-haspopup="menu" onClick={() => void openList()}>☰</button>
      <button type="button" aria-label={t("sftp.bookmarkMenu.manageButton")} data-tip={t("sftp.bookmarkMenu.manageButton")} onClick={() => setManaging(true)}>⚙</button>
      {menuAt && <ContextMenu entries={entries()} at={menuAt} label={t("sftp.bookmarkMenu.listButton")} onClose={() => setMenuAt(null)} />}
      {managing && (
        <BookmarkManager store={store} list={list} serverId={props.serverId} serverName={props.serverName}
          location={props.location} remoteSource={props.remoteSource} onClose={() => setManaging(false)} />
      )}
    </span>
  );
}
