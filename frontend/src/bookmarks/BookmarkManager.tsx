import { useMemo, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import type { FrameStore } from "../frame/store";
import { Dialog } from "../ui/Dialog";
import { Icon } from "../ui/Icon";
import { FolderTree, localFolderSource, type FolderSource } from "./FolderTree";
import {
  canSave, firstOf, formOf, newForm, readBookmarks, reorderAfterDrop, saveRequest, savedMatch, scopeList,
  type Bookmark, type Form, type Location,
} from "./model";
import { replaceBookmarks } from "./windowList";
import "./bookmarks.css";

export interface BookmarkManagerProps {
  readonly store: FrameStore;
  readonly list: readonly Bookmark[];
  readonly serverId: string;
  readonly serverName: string;
  readonly location: Location;
  readonly remoteSource: FolderSource | null;
  readonly onClose: () => void;
}

type GroupKey = "server" | "global";

/** "Manage path favorites": the favourites of the server and the global ones, and an editor for one. */
export function BookmarkManager(props: BookmarkManagerProps) {
  const { t } = useI18n();
  const { store, list, serverId, location } = props;
  const api = store.api;
  const start = () => {
    const first = firstOf(list, serverId);
    return first ? formOf(first) : newForm(location);
  };
  const [form, setForm] = useState<Form>(start);
  // A new number rebuilds the folder trees for the favourite or form just loaded.
  const [formSeq, setFormSeq] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [closed, setClosed] = useState<ReadonlySet<GroupKey>>(new Set());
  const [confirming, setConfirming] = useState(false);
  const dragged = useRef<{ id: string; group: GroupKey } | null>(null);
  const localSource = useMemo(() => (api ? localFolderSource(api) : null), [api]);

  const groups: { key: GroupKey; scope: string | null; title: string; items: Bookmark[] }[] = [
    { key: "server", scope: serverId, title: props.serverName, items: scopeList(list, serverId) },
    { key: "global", scope: null, title: t("sftp.bookmarkManager.groupGlobal"), items: scopeList(list, null) },
  ];
  const stored = form.id !== null ? list.find((b) => b.id === form.id) : undefined;

  const load = (next: Form) => {
    setForm(next);
    setFormSeq((n) => n + 1);
    setError(null);
  };
  const edit = (patch: Partial<Form>) => setForm((f) => ({ ...f, ...patch }));

  const save = async () => {
    if (!api || !canSave(form, stored)) return;
    try {
      const answer = await api.bookmarks.save(saveRequest(form, serverId));
      replaceBookmarks(store, answer);
      setError(null);
      if (form.id === null) {
        const made = savedMatch(readBookmarks(answer), form, serverId);
        if (made) load(formOf(made));
      }
    } catch (e) {
      setError(displayError(e));
    }
  };

  const remove = async () => {
    setConfirming(false);
    if (!api || form.id === null) return;
    try {
      const answer = await api.bookmarks.remove(form.id);
      replaceBookmarks(store, answer);
      const first = firstOf(readBookmarks(answer), serverId);
      load(first ? formOf(first) : newForm(location));
    } catch (e) {
      setError(displayError(e));
    }
  };

  const drop = async (group: GroupKey, target: string | null) => {
    const from = dragged.current;
    dragged.current = null;
    if (!api || !from || from.group !== group) return;
    const g = groups.find((x) => x.key === group)!;
    const ids = reorderAfterDrop(g.items.map((b) => b.id), from.id, target);
    if (!ids) return;
    try {
      replaceBookmarks(store, await api.bookmarks.reorder(g.scope, ids));
    } catch (e) {
      setError(displayError(e));
    }
  };

  const tags = (b: Bookmark) => [b.syncBrowse === true ? t("sftp.bookmarkManager.syncTag") : "", b.dirCompare === true ? t("sftp.bookmarkManager.compareTag") : ""]
    .filter(Boolean).join("·");

  const allow = (e: React.DragEvent) => e.preventDefault();

  return (
    <Dialog
      title={<><span aria-hidden="true">★ </span>{t("sftp.bookmarkManager.title")}</>}
      size="large"
      sizeKey="bookmark-manager"
      minSize={{ w: 760, h: 520 }}
      onClose={props.onClose}
      className="bookmark-manager"
      buttons={[
        { id: "delete", label: t("sftp.bookmarkManager.delete"), style: "danger", disabled: form.id === null },
        { id: "close", label: t("common.action.close") },
        { id: "save", label: t("sftp.bookmarkManager.save"), style: "primary", disabled: !canSave(form, stored) },
      ]}
      onButton={(id) => (id === "save" ? void save() : id === "delete" ? setConfirming(true) : props.onClose())}
    >
      <div className="bookmark-manager-body">
        <div className="bookmark-list">
          <ul role="tree" aria-label={t("sftp.bookmarkManager.listLabel")}>
            {groups.map((g) => (
              <li key={g.key} role="treeitem" aria-expanded={!closed.has(g.key)} aria-selected={false}>
                <div className="bookmark-group" onDragOver={allow} onDrop={() => void drop(g.key, null)}
                  onClick={() => setClosed((c) => {
                    const next = new Set(c);
                    if (next.has(g.key)) next.delete(g.key);
                    else next.add(g.key);
                    return next;
                  })}>
                  <Icon name={g.key === "server" ? "server" : "monitor"} size={14} /> {g.title}
                </div>
                {!closed.has(g.key) && (
                  <ul role="group">
                    {g.items.map((b) => (
                      <li key={b.id} role="treeitem" aria-selected={form.id === b.id} draggable
                        className={`bookmark-item${form.id === b.id ? " bookmark-selected" : ""}`}
                        onClick={() => load(formOf(b))}
                        onDragStart={(e) => {
                          dragged.current = { id: b.id, group: g.key };
                          e.dataTransfer?.setData("text/plain", b.id);
                        }}
                        onDragOver={allow}
                        onDrop={(e) => {
                          e.stopPropagation();
                          void drop(g.key, b.id);
                        }}
                      >
                        <span aria-hidden="true">★</span> <span>{b.name}</span>
                        {tags(b) && <span className="bookmark-tags">{tags(b)}</span>}
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            ))}
          </ul>
          {groups.every((g) => g.items.length === 0) && <p className="bookmark-hint" role="note">{t("sftp.bookmarkManager.emptyHint")}</p>}
          <button type="button" className="button" onClick={() => load(newForm(location))}>{t("sftp.bookmarkManager.newButton")}</button>
        </div>
        <div className="bookmark-editor">
          <label className="field">
            <span>{t("sftp.bookmarkManager.nameLabel")}</span>
            <input value={form.name} onChange={(e) => edit({ name: e.target.value })} />
          </label>
          <fieldset className="bookmark-scope">
            <legend>{t("sftp.bookmarkManager.scopeLabel")}</legend>
            <label><input type="radio" checked={form.scope === "server"} onChange={() => edit({ scope: "server" })} /> {props.serverName}</label>
            <label><input type="radio" checked={form.scope === "global"} onChange={() => edit({ scope: "global" })} /> {t("sftp.bookmarkManager.groupGlobal")}</label>
          </fieldset>
          <label className="bookmark-switch">
            <input type="checkbox" role="switch" checked={form.syncBrowse} onChange={(e) => edit({ syncBrowse: e.target.checked })} />
            {t("sftp.bookmarkManager.syncBrowse")}
          </label>
          <label className="bookmark-switch">
            <input type="checkbox" role="switch" checked={form.dirCompare} onChange={(e) => edit({ dirCompare: e.target.checked })} />
            {t("sftp.bookmarkManager.dirCompare")}
          </label>
          <div className="bookmark-panes">
            <section>
              <h3>{t("sftp.bookmarkManager.localFolderHead")}</h3>
              {localSource && <FolderTree key={`l${formSeq}`} source={localSource} selected={form.localPath} label={t("sftp.bookmarkManager.localTreeLabel")}
                onSelect={(path) => edit({ localPath: path })} />}
              <div className="bookmark-path">
                <input value={form.localPath} placeholder={t("sftp.bookmarkManager.localPathLabel")} aria-label={t("sftp.bookmarkManager.localPathLabel")}
                  onChange={(e) => edit({ localPath: e.target.value })} />
                <button type="button" className="button" onClick={() => edit({ localPath: "" })}>{t("sftp.bookmarkManager.clear")}</button>
              </div>
            </section>
            <section>
              <h3>{t("sftp.bookmarkManager.remoteFolderHead", { server: props.serverName })}</h3>
              {props.remoteSource
                ? <FolderTree key={`r${formSeq}`} source={props.remoteSource} selected={form.remotePath} label={t("sftp.bookmarkManager.remoteTreeLabel")}
                    onSelect={(path) => edit({ remotePath: path })} />
                : <p className="bookmark-hint">{t("sftp.bookmarkManager.noConnectionHint")}</p>}
              <div className="bookmark-path">
                <input value={form.remotePath} placeholder={t("sftp.bookmarkManager.remotePathLabel")} aria-label={t("sftp.bookmarkManager.remotePathLabel")}
                  onChange={(e) => edit({ remotePath: e.target.value })} />
                <button type="button" className="button" onClick={() => edit({ remotePath: "" })}>{t("sftp.bookmarkManager.clear")}</button>
              </div>
            </section>
          </div>
          {error && <p className="bookmark-error" role="alert">{error}</p>}
        </div>
      </div>
      {confirming && (
        <Dialog title={t("sftp.bookmarkManager.deleteTitle")} size="small" onClose={() => setConfirming(false)}
          buttons={[{ id: "cancel", label: t("common.action.cancel") }, { id: "delete", label: t("sftp.bookmarkManager.delete"), style: "danger" }]}
          onButton={(id) => (id === "delete" ? void remove() : setConfirming(false))}
        >
          <p>{t("sftp.bookmarkManager.deleteConfirm", { name: stored?.name ?? form.name })}</p>
        </Dialog>
      )}
    </Dialog>
  );
}
