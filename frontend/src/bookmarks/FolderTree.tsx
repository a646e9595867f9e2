import { useEffect, useRef, useState } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import type { Facade } from "../ipc/facade";
import { lastComponent } from "./model";
import "./bookmarks.css";

/** Where a folder tree reads its folders: the roots, and the child folders of a folder as joined paths. */
export interface FolderSource {
  roots(): Promise<readonly string[]>;
  folders(path: string): Promise<readonly string[]>;
}

/** A child path: Windows-looking parents join with a backslash, others with a slash. */
export function joinPath(parent: string, name: string): string {
  if (/[\\/]$/.test(parent)) return parent + name;
  const sep = parent.includes("\\") || /^[A-Za-z]:/.test(parent) ? "\\" : "/";
  return `${parent}${sep}${name}`;
}

/** The folders of a listing {"path", "entries"}: folders and links to folders, as joined paths. */
export function listingFolders(listing: unknown, parent: string): string[] {
  const entries = (listing as { entries?: unknown } | null)?.entries;
  if (!Array.isArray(entries)) return [];
  return entries
    .filter((e): e is { name: string; kind?: unknown; linkToDir?: unknown } => typeof e === "object" && e !== null && typeof e.name === "string")
    .filter((e) => e.kind === "dir" || (e.kind === "link" && e.linkToDir === true))
    .map((e) => joinPath(parent, e.name));
}

/** The local file system through the file browser's channels. */
export function localFolderSource(api: Facade): FolderSource {
  return {
    roots: async () => {
      const roots = await api.local.roots();
      return Array.isArray(roots) ? roots.filter((r): r is string => typeof r === "string") : [];
    },
    folders: async (path) => listingFolders(await api.local.list(path), path),
  };
}

/** The folders from a root down to the path's parent, each as a path to expand. */
export function ancestorsOf(path: string, roots: readonly string[]): string[] {
  const lower = path.toLowerCase();
  const root = [...roots].sort((a, b) => b.length - a.length).find((r) => lower.startsWith(r.toLowerCase()));
  if (!root) return [];
  const parts = path.slice(root.length).split(/[\\/]/).filter((p) => p !== "");
  const out = [root];
  let at = root;
  for (const part of parts.slice(0, -1)) {
    at = joinPath(at, part);
    out.push(at);
  }
  return parts.length === 0 ? [] : out;
}

const byName = (a: string, b: string) => lastComponent(a).localeCompare(lastComponent(b), "ko");

/** A folder tree read lazily: a folder's children are listed when it is first expanded. */
export function FolderTree(props: { source: FolderSource; selected: string; onSelect: (path: string) => void; label: string; rowHeight?: number }) {
  const { t } = useI18n();
  const { source } = props;
  const [roots, setRoots] = useState<readonly string[]>([]);
  const [children, setChildren] = useState<ReadonlyMap<string, readonly string[] | "loading">>(new Map());
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const box = useRef<HTMLUListElement>(null);
  const initial = useRef(props.selected);

  const load = async (path: string): Promise<void> => {
    setChildren((m) => new Map(m).set(path, "loading"));
    try {
      const list = [...(await source.folders(path))].sort(byName);
      setChildren((m) => new Map(m).set(path, list));
    } catch (e) {
      setChildren((m) => new Map(m).set(path, []));
      setError(displayError(e) || t("sftp.folderTree.readFailed"));
    }
  };

  useEffect(() => {
    let live = true;
    void (async () => {
      const list = await source.roots().catch((e: unknown) => {
        setError(displayError(e) || t("sftp.folderTree.readFailed"));
        return [] as readonly string[];
      });
      if (!live) return;
      setRoots(list);
      const chain = initial.current ? ancestorsOf(initial.current, list) : [];
      for (const folder of chain) {
        if (!live) return;
        setOpen((o) => new Set(o).add(folder));
        await load(folder);
      }
      if (live && chain.length > 0) {
        box.current?.querySelector<HTMLElement>("[aria-selected=true]")?.scrollIntoView?.({ block: "nearest" });
      }
    })();
    return () => {
      live = false;
    };
    // The tree is built once per source; the host remounts it for another favourite.
  }, [source]);

  const toggle = (path: string) => {
    const opening = !open.has(path);
    setOpen((o) => {
      const next = new Set(o);
      if (opening) next.add(path);
      else next.delete(path);
      return next;
    });
    if (opening && !children.has(path)) void load(path);
  };

  const row = (path: string, depth: number, isRoot: boolean) => {
    const kids = children.get(path);
    const expanded = open.has(path);
    return (
      <li key={path} role="treeitem" aria-expanded={expanded} aria-selected={props.selected === path}>
        <div className={`folder-row${props.selected === path ? " folder-selected" : ""}`}
          style={{ paddingLeft: 4 + depth * 14, height: props.rowHeight ?? 24 }} onClick={() => props.onSelect(path)}>
          <button type="button" className="folder-twisty" aria-label={path} onClick={(e) => {
            e.stopPropagation();
            toggle(path);
          }}>{expanded ? "▾" : "▸"}</button>
          <span>{isRoot ? path : lastComponent(path)}</span>
        </div>
        {expanded && (
          <ul role="group">
            {kids === "loading" || kids === undefined
              ? <li className="folder-loading" role="treeitem" aria-selected={false}>{t("sftp.folderTree.loading")}</li>
              : kids.map((k) => row(k, depth + 1, false))}
          </ul>
        )}
      </li>
    );
  };

  return (
    <div className="folder-tree">
      <ul ref={box} role="tree" aria-label={props.label}>{roots.map((r) => row(r, 0, true))}</ul>
      {error && <p className="folder-error" role="alert">{error}</p>}
    </div>
  );
}
