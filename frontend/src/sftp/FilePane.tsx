import { actionHandler } from "../frame/registrations";
import { useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type ReactNode, type Ref } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { fmtBytes, fmtDateTime, fmtWhen } from "../format";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { useFrameStore } from "../frame/FrameContext";
import type { Mark } from "./diffMarks";
import { isDenial, isFolder, isOperableName, isPartialTransfer, isWindowsServer, permissionText, sortEntries, visibleName, type DirListing, type FileEntry, type Sort, type SortKey } from "./entries";
import { compactWidths } from "./compactColumns";
import { baseName, joinPath, parentPath } from "./paths";
import { newPaneId, notifyChanged, paneAt, registerPane, type DragItem, type DropSpot, type PaneDrag } from "./paneRegistry";
import type { SideOps } from "./sideOps";
import { isReadOnly, READ_ONLY_CLEAR, READ_ONLY_SET, readOnlyTargets, type IdNames } from "./permModel";
import { PermDialog } from "./PermDialog";
import { OwnerDialog } from "./OwnerDialog";
import { MoveDialog } from "./MoveDialog";
import { moveEntries, type ClashAsk } from "./moveRun";
import { refusalOf as refusalOfItem } from "./moveModel";
import type { NoticeAction, Tone } from "./notices";
import { Dropdown } from "../ui/Dropdown";
import "./sftp.css";

export interface PaneHandle {
  refresh(): void;
  currentPath(): string | null;
  selected(): FileEntry[];
  goTo(path: string, quiet?: boolean): Promise<boolean>;
  newFolder(): void;
}

export interface FileMarkApi {
  /** The marked file when it lies on this pane's side and connection. */
  readonly markedPath: string | null;
  readonly hasMark: boolean;
  mark(path: string): void;
  compareWith(path: string): void;
}

export interface FilePaneProps {
  readonly ops: SideOps;
  readonly group: string;
  readonly initialPath?: string;
  readonly compact?: boolean;
  readonly showPerms?: boolean;
  readonly transferLabel: string;
  readonly marks?: ReadonlyMap<string, Mark>;
  readonly fileMark?: FileMarkApi;
  readonly toolbarExtra?: ReactNode;
  readonly pathBarExtra?: ReactNode;
  readonly handle?: Ref<PaneHandle>;
  onOpenFile(path: string, entry: FileEntry): void;
  onTransfer(paths: string[]): void;
  onDownloadTo?(paths: string[]): void;
  onEdit?(path: string): void;
  /** Opens a remote file in vim in a terminal tab. */
  onEditVim?(path: string): void;
  onPaneDrop(drag: PaneDrag, dir: string): void;
  onDesktopDrop?(paths: string[], dir: string): void;
  onPathChange?(path: string): void;
  onListing?(listing: DirListing): void;
  onSelectionCount?(count: number): void;
  onFocused?(): void;
  navigationGuard?(target: string): Promise<boolean>;
  notify(tone: Tone, text: string, options?: { actions?: NoticeAction[]; ms?: number }): void;
  askClash?: ClashAsk;
  backupPattern?: string;
}

const DRAG_THRESHOLD = 5;
const CLICK_SWALLOW_MS = 60;
const PARENT = "..";

type Dialog = { kind: "perm" | "owner" | "move"; entries: FileEntry[] } | null;

interface Row {
  readonly entry: FileEntry;
  readonly parent?: boolean;
}

export function FilePane(props: FilePaneProps) {
  const { t } = useI18n();
  const store = useFrameStore();
  const { ops } = props;
  const [listing, setListing] = useState<DirListing | null>(null);
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [sort, setSort] = useState<Sort>({ key: "name", ascending: true });
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [denied, setDenied] = useState<{ path: string; message: string } | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; header?: boolean } | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [columns, setColumns] = useState(() => ({ size: true, mtime: true, owner: !props.compact, perms: !props.compact }));
  const [names, setNames] = useState<IdNames>({ users: {}, groups: {} });
  const [free, setFree] = useState<number | null>(null);
  const [roots, setRoots] = useState<string[]>([]);
  const [hoverKey, setHoverKey] = useState<string | null>(null);
  const [band, setBand] = useState<{ x: number; y: number; w: number; h: number } | null>(null);
  const [dragLabel, setDragLabel] = useState<{ x: number; y: number; text: string } | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [paneId] = useState(newPaneId);
  const root = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const requestSeq = useRef(0);
  const previousPath = useRef<string | null>(null);
  const focusAfterLoad = useRef<string | null>(null);
  const anchor = useRef<string | null>(null);
  const swallowUntil = useRef(0);
  const moving = useRef(false);
  const latest = useRef({ props, listing, selected });
  latest.current = { props, listing, selected };

  const path = listing?.path ?? null;
  const windows = ops.side === "remote" && listing !== null && isWindowsServer(listing.path, listing.entries);

  const load = useCallback(async (target: string, keep = false, quiet = false): Promise<boolean> => {
    const seq = ++requestSeq.current;
    setLoading(true);
    try {
      const next = await ops.list(target);
      if (seq !== requestSeq.current) return false;
      const before = latest.current.listing?.path ?? null;
      if (before !== null && before !== next.path) previousPath.current = before;
      setListing(next);
      setError(null);
      setDenied(null);
      setSelected((old) => (keep ? new Set([...old].filter((n) => next.entries.some((e) => e.name === n))) : new Set()));
      latest.current.props.onPathChange?.(next.path);
      latest.current.props.onListing?.(next);
      if (ops.freeSpace) ops.freeSpace(next.path).then((f) => seq === requestSeq.current && setFree(f), () => setFree(null));
      return true;
    } catch (e) {
      if (seq !== requestSeq.current) return false;
      if (!quiet) {
        const message = displayError(e);
        setError(message);
        setDenied(isDenial({ detail: (e as { detail?: unknown }).detail, message }) ? { path: target, message } : null);
      }
      return false;
    } finally {
      if (seq === requestSeq.current) setLoading(false);
    }
  }, [ops]);

  const navigate = useCallback(async (target: string) => {
    const guard = latest.current.props.navigationGuard;
    if (guard && !(await guard(target))) return;
    const here = latest.current.listing?.path;
    const inside = root.current?.contains(document.activeElement) ?? false;
    focusAfterLoad.current = inside && here && parentPath(here) === target ? baseName(here) : inside ? "" : null;
    await load(target);
  }, [load]);

  const refresh = useCallback(() => {
    const target = denied?.path ?? latest.current.listing?.path;
    if (target) void load(target, true);
  }, [denied, load]);

  // Start: the initial path, else the side's home.
  useEffect(() => {
    let gone = false;
    void (async () => {
      // A folder asked for meanwhile (a favourite opened at once) is not replaced by the start's.
      const own = requestSeq.current + (props.initialPath ? 1 : 0);
      if (props.initialPath && (await load(props.initialPath, false, true))) return;
      if (requestSeq.current !== own) return;
      try {
        const home = await ops.home();
        if (!gone && requestSeq.current === own) await load(home);
      } catch (e) {
        if (!gone) setError(displayError(e));
      }
    })();
    if (ops.roots) ops.roots().then((r) => !gone && setRoots(r), () => undefined);
    if (ops.idNames) ops.idNames().then((n) => !gone && setNames(n), () => undefined);
    return () => {
      gone = true;
    };
    // The pane starts once per set of operations.
  }, [ops]);

  // Focus after a navigation: the folder just left, else the first row.
  useEffect(() => {
    const want = focusAfterLoad.current;
    if (want === null || !listing) return;
    focusAfterLoad.current = null;
    const rows = listRef.current?.querySelectorAll<HTMLElement>("[data-row]");
    const row = want ? [...(rows ?? [])].find((r) => r.dataset.row === want) : rows?.[0];
    if (want) setSelected(new Set([want]));
    row?.focus();
    row?.scrollIntoView?.({ block: "nearest" });
  }, [listing]);

  useEffect(() => props.onSelectionCount?.(selected.size), [selected]);

  const rows: Row[] = useMemo(() => {
    if (!listing) return [];
    const sorted = sortEntries(listing.entries, sort).map((entry) => ({ entry }));
    const up = parentPath(listing.path);
    return up === null ? sorted : [{ entry: { name: PARENT, kind: "dir", size: 0, mtime: 0, mode: 0 }, parent: true }, ...sorted];
  }, [listing, sort]);

  const selectedEntries = useCallback(() => (latest.current.listing?.entries ?? []).filter((e) => latest.current.selected.has(e.name)), []);
  const full = (name: string) => joinPath(latest.current.listing!.path, name);

  const afterChange = (dirs: string[]) => {
    refresh();
    notifyChanged(paneId, ops.scope, dirs);
  };

  const run = async (job: () => Promise<void>, dirs?: string[]) => {
    try {
      await job();
      setStatus(null);
    } catch (e) {
      setStatus(displayError(e));
    }
    afterChange(dirs ?? (path ? [path] : []));
  };

  const askName = async (title: string, initial: string): Promise<string | null> => {
    const name = await store.prompt(title, t("sftp.filePane.nameLabel"), initial);
    if (name === null) return null;
    if (name.includes("/") || name.includes("\\")) {
      setStatus(t("sftp.filePane.invalidName"));
      return null;
    }
    return name.trim() === "" ? null : name.trim();
  };

  const rename = async (entry: FileEntry) => {
    if (!path || !isOperableName(entry.name)) return;
    const name = await askName(t("sftp.filePane.renameTitle"), entry.name);
    if (name === null || name === entry.name) return;
    await run(() => ops.rename(joinPath(path, entry.name), joinPath(path, name)));
    setSelected(new Set([name]));
  };

  const newFolder = async () => {
    const here = latest.current.listing?.path;
    if (!here) return;
    const name = await askName(t("sftp.filePane.newFolderTitle"), "");
    if (name === null) return;
    await run(() => ops.mkdir(joinPath(here, name)));
    setSelected(new Set([name]));
  };

  const remove = async () => {
    const list = selectedEntries().filter((e) => isOperableName(e.name));
    if (!path || list.length === 0) return;
    const shown = list.slice(0, 8).map((e) => visibleName(e.name));
    const body = [...shown, ...(list.length > 8 ? [t("sftp.filePane.andMore", { count: list.length - 8 })] : [])].join("\n");
    const answer = await store.confirm(t("sftp.filePane.deleteConfirm", { count: list.length }), [
      { id: "cancel", label: t("common.action.cancel") }, { id: "delete", label: t("sftp.filePane.delete"), style: "danger" },
    ], body);
    if (answer !== "delete") return;
    await run(() => ops.remove(list.map((e) => joinPath(path, e.name))));
  };

  const copyPaths = async () => {
    const list = selectedEntries();
    const text = list.length > 0 ? list.map((e) => full(e.name)).join("\n") : path ?? "";
    try {
      await store.api!.term.clipboardWrite(text);
    } catch {
      props.notify("error", t("sftp.filePane.copyFailed"));
    }
  };

  const readOnly = async (make: boolean) => {
    if (!ops.chmodEach || !path) return;
    const targets = readOnlyTargets(selectedEntries().map((entry) => ({ entry })), make).map((x) => joinPath(path, x.entry.name));
    if (targets.length === 0) return;
    try {
      const results = await ops.chmodEach(targets, make ? READ_ONLY_SET : READ_ONLY_CLEAR);
      const failed = results.filter((r) => !r.ok);
      if (failed.length > 0) props.notify("error", t("sftp.filePane.readOnlyFailed", { count: failed.length, error: failed[0].error ?? "" }));
      else props.notify("info", t(make ? "sftp.filePane.readOnlySet" : "sftp.filePane.readOnlyCleared", { count: targets.length }));
    } catch (e) {
      props.notify("error", displayError(e));
    }
    afterChange([path]);
  };

  const doMove = async (entries: readonly DragItem[], targetDir: string) => {
    if (moving.current) return;
    moving.current = true;
    try {
      await moveEntries({
        ops, items: entries, targetDir, t, notify: props.notify, askClash: props.askClash,
        backupPattern: props.backupPattern,
        reload: (dirs) => afterChange(dirs),
      });
    } finally {
      moving.current = false;
    }
  };

  const openRow = (row: Row) => {
    if (!listing) return;
    if (row.parent) {
      const up = parentPath(listing.path);
      if (up) void navigate(up);
      return;
    }
    if (!isOperableName(row.entry.name)) return;
    if (isFolder(row.entry)) void navigate(joinPath(listing.path, row.entry.name));
    else props.onOpenFile(joinPath(listing.path, row.entry.name), row.entry);
  };

  const clickRow = (row: Row, e: React.MouseEvent) => {
    if (Date.now() < swallowUntil.current || row.parent) return;
    const name = row.entry.name;
    if (e.shiftKey && anchor.current) {
      const names = rows.filter((r) => !r.parent).map((r) => r.entry.name);
      const [a, b] = [names.indexOf(anchor.current), names.indexOf(name)].sort((x, y) => x - y);
      setSelected(new Set(names.slice(Math.max(a, 0), b + 1)));
      return;
    }
    anchor.current = name;
    if (e.ctrlKey || e.metaKey) {
      setSelected((old) => {
        const next = new Set(old);
        if (next.has(name)) next.delete(name);
        else next.add(name);
        return next;
      });
    } else setSelected(new Set([name]));
  };

  // Type-ahead by name.
  const typed = useRef({ text: "", at: 0 });
  const onKey = (e: React.KeyboardEvent) => {
    if (dialog || menu) return;
    const sel = selectedEntries();
    if (e.key === "Backspace") {
      const up = path ? parentPath(path) : null;
      if (up) void navigate(up);
    } else if (e.key === "Delete") void remove();
    else if (e.key === "F2" && sel.length === 1) void rename(sel[0]);
    else if (e.key === "F5") refresh();
    else if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) {
      const r = root.current?.getBoundingClientRect();
      setMenu({ x: (r?.left ?? 0) + 24, y: (r?.top ?? 0) + 48 });
    } else if (e.key === "Enter" && !e.ctrlKey) {
      const focused = (document.activeElement as HTMLElement | null)?.dataset?.row;
      const row = rows.find((r) => r.entry.name === focused) ?? (sel.length === 1 ? rows.find((r) => r.entry.name === sel[0].name) : undefined);
      if (row) openRow(row);
    } else if (e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) {
      const now = Date.now();
      typed.current = { text: now - typed.current.at > 800 ? e.key : typed.current.text + e.key, at: now };
      const q = typed.current.text.toLowerCase();
      const hit = rows.find((r) => !r.parent && r.entry.name.toLowerCase().startsWith(q));
      if (hit) {
        setSelected(new Set([hit.entry.name]));
        listRef.current?.querySelector<HTMLElement>(`[data-row="${CSS.escape(hit.entry.name)}"]`)?.focus();
      }
    } else return;
    e.preventDefault();
    e.stopPropagation();
  };

  const spotAt = useCallback((x: number, y: number): DropSpot | null => {
    const here = latest.current.listing?.path;
    if (!here) return null;
    const el = document.elementFromPoint(x, y) as HTMLElement | null;
    const crumb = el?.closest<HTMLElement>("[data-crumb]");
    if (crumb && root.current?.contains(crumb)) return { dir: crumb.dataset.crumb!, key: `crumb:${crumb.dataset.crumb}` };
    const row = el?.closest<HTMLElement>("[data-row]");
    if (row && root.current?.contains(row)) {
      const name = row.dataset.row!;
      if (name === PARENT) return { dir: parentPath(here) ?? here, key: PARENT };
      const entry = latest.current.listing?.entries.find((en) => en.name === name);
      if (entry && isFolder(entry) && isOperableName(name)) return { dir: joinPath(here, name), key: name };
    }
    return { dir: here, key: "" };
  }, []);

  // Register for drags between panes and sibling reloads.
  useEffect(() => {
    const element = root.current;
    if (!element) return;
    return registerPane({
      id: paneId, element, side: ops.side, group: props.group, scope: ops.scope,
      currentPath: () => latest.current.listing?.path ?? null,
      spotAt,
      accepts: (drag, spot) => {
        if (drag.paneId === paneId) {
          if (spot.key === "") return null;
          return drag.items.some((i) => !moveRefused(i, spot.dir)) ? "move" : null;
        }
        return drag.group === props.group && drag.side !== ops.side ? "transfer" : null;
      },
      drop: (drag, spot, kind) => {
        if (kind === "move") void doMove(drag.items, spot.dir);
        else latest.current.props.onPaneDrop(drag, spot.dir);
      },
      hover: setHoverKey,
      reloadIfShowing: (dirs) => {
        const here = latest.current.listing?.path;
        if (here && dirs.includes(here)) void load(here, true);
      },
    });
  }, [ops, props.group, paneId, spotAt, load]);

  // Desktop drops reach every window pane; only the one under the point takes them.
  useEffect(() => {
    if (ops.side !== "remote" || !store.api) return;
    return store.api.local.onDropPaths(((payload: { paths: string[]; x: number; y: number }) => {
      const r = root.current?.getBoundingClientRect();
      if (!r || payload.x < r.left || payload.x >= r.right || payload.y < r.top || payload.y >= r.bottom) return;
      const spot = spotAt(payload.x, payload.y);
      if (spot) latest.current.props.onDesktopDrop?.(payload.paths, spot.dir);
    }) as never);
  }, [ops, store, spotAt]);

  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0 || !listing) return;
    const target = e.target as HTMLElement;
    if (target.closest("button, input, select, a, [role=columnheader]")) return;
    const list = listRef.current!;
    const start = { x: e.clientX, y: e.clientY };
    const nameHit = target.closest<HTMLElement>("[data-grip]");
    const rowEl = target.closest<HTMLElement>("[data-row]");
    const rowName = rowEl?.dataset.row ?? null;
    if (nameHit && rowName === PARENT) return;
    const before = new Set(selected);
    let started = false;
    let dragging: PaneDrag | null = null;
    let over: { pane: ReturnType<typeof paneAt>; spot: DropSpot | null; kind: "move" | "transfer" | null } = { pane: null, spot: null, kind: null };

    const move = (ev: PointerEvent) => {
      if (!started && Math.hypot(ev.clientX - start.x, ev.clientY - start.y) < DRAG_THRESHOLD) return;
      if (!started) {
        started = true;
        if (nameHit && rowName) {
          const names = before.has(rowName) ? [...before] : [rowName];
          if (!before.has(rowName)) setSelected(new Set([rowName]));
          const entries = listing.entries.filter((en) => names.includes(en.name) && isOperableName(en.name));
          dragging = { paneId, side: ops.side, group: props.group, items: entries.map((en) => ({ path: joinPath(listing.path, en.name), isDir: isFolder(en), size: en.size, mtime: en.mtime })) };
        }
      }
      if (dragging) {
        const pane = paneAt(ev.clientX, ev.clientY);
        const spot = pane?.spotAt(ev.clientX, ev.clientY) ?? null;
        const kind = pane && spot ? pane.accepts(dragging, spot) : null;
        if (over.pane && over.pane !== pane) over.pane.hover(null);
        pane?.hover(kind ? spot!.key || "*" : null);
        over = { pane, spot, kind };
        const dir = spot ? baseName(spot.dir) || spot.dir : "";
        const count = dragging.items.length;
        const text = kind === "move"
          ? t("sftp.sftpMove.dragMove", { count: dragging.items.filter((i) => !moveRefused(i, spot!.dir)).length, dir })
          : kind === "transfer"
            ? t(ops.side === "local" ? "sftp.sftpMove.dragUpload" : "sftp.sftpMove.dragDownload", { count, dir })
            : t("sftp.paneDrag.count", { count });
        setDragLabel({ x: ev.clientX + 14, y: ev.clientY + 14, text });
      } else {
        const r = list.getBoundingClientRect();
        const x1 = Math.max(r.left, Math.min(start.x, ev.clientX));
        const y1 = Math.max(r.top, Math.min(start.y, ev.clientY));
        const x2 = Math.min(r.right, Math.max(start.x, ev.clientX));
        const y2 = Math.min(r.bottom, Math.max(start.y, ev.clientY));
        setBand({ x: x1 - r.left, y: y1 - r.top + list.scrollTop, w: x2 - x1, h: y2 - y1 });
        const hit = new Set(e.ctrlKey || e.metaKey ? before : []);
        for (const el of list.querySelectorAll<HTMLElement>("[data-row]")) {
          const rr = el.getBoundingClientRect();
          if (el.dataset.row !== PARENT && rr.bottom > y1 && rr.top < y2) hit.add(el.dataset.row!);
        }
        setSelected(hit);
      }
    };
    const end = (commit: boolean) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      window.removeEventListener("pointercancel", cancel);
      window.removeEventListener("keydown", esc, true);
      over.pane?.hover(null);
      setDragLabel(null);
      setBand(null);
      if (started) swallowUntil.current = Date.now() + CLICK_SWALLOW_MS;
      if (!commit) {
        if (!dragging && started) setSelected(before);
        return;
      }
      if (dragging && over.pane && over.spot && over.kind) over.pane.drop(dragging, over.spot, over.kind);
    };
    const up = () => end(true);
    const cancel = () => end(false);
    const esc = (ev: KeyboardEvent) => {
      if (ev.key !== "Escape") return;
      ev.stopPropagation();
      end(false);
    };
    if (!rowEl && !(e.ctrlKey || e.metaKey)) setSelected(new Set());
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
    window.addEventListener("pointercancel", cancel);
    window.addEventListener("keydown", esc, true);
  };

  useImperativeHandle(props.handle, () => ({
    refresh,
    currentPath: () => latest.current.listing?.path ?? null,
    selected: selectedEntries,
    goTo: (target, quiet) => load(target, false, quiet === true),
    newFolder: () => void newFolder(),
  }), [refresh, load, selectedEntries]);

  const menuEntries = (): MenuEntry[] => {
    const sel = selectedEntries().filter((e) => isOperableName(e.name));
    const one = sel.length === 1 ? sel[0] : null;
    const oneFile = one && !isFolder(one) ? one : null;
    const some = sel.length > 0;
    const paths = sel.map((e) => full(e.name));
    const items: (MenuEntry | false | null | undefined)[] = [];
    if (ops.side === "remote") {
      items.push(some && { label: props.transferLabel, run: () => props.onTransfer(paths) });
      items.push(some && props.onDownloadTo && { label: t("sftp.remoteMenu.downloadTo"), run: () => props.onDownloadTo!(paths) });
      items.push(oneFile && props.onEdit && { label: t("sftp.filePane.edit"), run: () => props.onEdit!(full(oneFile.name)) });
      items.push(oneFile && !windows && props.onEditVim && { label: t("sftp.filePane.editVim"), run: () => props.onEditVim!(full(oneFile.name)) });
    } else {
      items.push(one && { label: t("sftp.localMenu.open"), run: () => openRow({ entry: one }) });
      items.push(oneFile && props.onEdit && { label: t("sftp.filePane.edit"), run: () => props.onEdit!(full(oneFile.name)) });
      items.push(some && { label: props.transferLabel, run: () => props.onTransfer(paths) });
      items.push(some && props.onDownloadTo && { label: t("sftp.remoteMenu.downloadTo"), run: () => props.onDownloadTo!(paths) });
      const attach = actionHandler("ai.attachLocal");
      items.push(oneFile && attach && { label: t("sftp.filePane.menuAiAttach"), run: () => attach(full(oneFile.name)) });
    }
    items.push(one && { label: t("sftp.filePane.renameItem"), run: () => void rename(one), separatorBefore: true });
    items.push(some && { label: t("sftp.filePane.moveItem"), run: () => setDialog({ kind: "move", entries: sel }) });
    items.push(some && { label: t("sftp.filePane.delete"), run: () => void remove() });
    items.push({ label: t("sftp.filePane.newFolderItem"), run: () => void newFolder() });
    if (ops.side === "remote" && windows) {
      items.push({ label: t("sftp.remoteMenu.readOnlySet"), disabled: !sel.some((e) => !isFolder(e) && !isReadOnly(e)), run: () => void readOnly(true), separatorBefore: true });
      items.push({ label: t("sftp.remoteMenu.readOnlyClear"), disabled: !sel.some((e) => isReadOnly(e)), run: () => void readOnly(false) });
    } else if (ops.chmodEach && some) {
      items.push({ label: t("sftp.remoteMenu.chmod"), run: () => setDialog({ kind: "perm", entries: sel }), separatorBefore: true });
      items.push({ label: t("sftp.remoteMenu.chown"), run: () => setDialog({ kind: "owner", entries: sel }) });
    }
    if (props.fileMark && oneFile) {
      items.push({ label: t("sftp.filePane.markCompare"), run: () => props.fileMark!.mark(full(oneFile.name)), separatorBefore: true });
      if (props.fileMark.hasMark) items.push({ label: t("sftp.filePane.compareMarked"), run: () => props.fileMark!.compareWith(full(oneFile.name)) });
    }
    items.push({ label: t("sftp.filePane.copyPath"), run: () => void copyPaths(), separatorBefore: true });
    items.push({ label: t("sftp.filePane.refresh"), run: refresh });
    return items.filter((x): x is MenuEntry => Boolean(x));
  };

  const headerMenu = (): MenuEntry[] => [
    { label: t("sftp.filePane.colSize"), checked: columns.size, run: () => setColumns((c) => ({ ...c, size: !c.size })) },
    { label: t("sftp.filePane.colModified"), checked: columns.mtime, run: () => setColumns((c) => ({ ...c, mtime: !c.mtime })) },
    { label: t("sftp.filePane.colOwner"), checked: columns.owner, run: () => setColumns((c) => ({ ...c, owner: !c.owner })) },
    ...(props.showPerms ? [{ label: t("sftp.filePane.colPerms"), checked: columns.perms, run: () => setColumns((c) => ({ ...c, perms: !c.perms })) }] : []),
  ];

  const namesKnown = Object.keys(names.users).length > 0 || Object.keys(names.groups).length > 0;
  const showOwner = columns.owner && namesKnown && !windows;
  const showPerms = props.showPerms && columns.perms;
  const sortBy = (key: SortKey) => setSort((s) => ({ key, ascending: s.key === key ? !s.ascending : true }));
  const header = (key: SortKey, label: string) => (
    <span role="columnheader" className={`fp-col fp-col-${key}`} aria-sort={sort.key === key ? (sort.ascending ? "ascending" : "descending") : "none"}
      onClick={() => sortBy(key)}>{label}{sort.key === key ? (sort.ascending ? " ▲" : " ▼") : ""}</span>
  );

  // In the narrow pane the size and time columns are as wide as their longest text, so the name has the rest.
  const compactColumns = props.compact ? compactWidths(rows, t("sftp.filePane.colSize"), t("sftp.filePane.colModified"), sort.key) : undefined;
  const selectedSize = selectedEntries().filter((e) => !isFolder(e)).reduce((n, e) => n + e.size, 0);
  const itemCount = listing?.entries.length ?? 0;
  const currentRoot = path ? roots.find((r) => path.toLowerCase().startsWith(r.toLowerCase().replace(/[\\/]$/, ""))) : undefined;
  const crumbs = path ? crumbsOf(path) : [];
  const whole = hoverKey === "*";

  return (
    <div ref={root} className={`file-pane${props.compact ? " compact" : ""}${whole ? " drop-all" : ""}`} data-side={ops.side} data-pane={paneId}
      style={compactColumns}
      onFocus={() => props.onFocused?.()} onKeyDown={onKey}>
      <div className="fp-toolbar">
        {roots.length > 1 && (
          <Dropdown aria-label={t("sftp.filePane.drive")} value={currentRoot ?? ""} onChange={(root) => void navigate(root)} options={[
            ...(currentRoot ? [] : [{ value: "", label: "—" }]),
            ...roots.map((r) => ({ value: r, label: r })),
          ]} />
        )}
        <button type="button" data-tip={t("sftp.filePane.parent")} aria-label={t("sftp.filePane.parent")} disabled={!path || parentPath(path) === null}
          onClick={() => path && parentPath(path) && void navigate(parentPath(path)!)}>↑</button>
        <button type="button" data-tip={t("sftp.filePane.refresh")} aria-label={t("sftp.filePane.refresh")} onClick={refresh}>⟳</button>
        <button type="button" data-tip={t("sftp.filePane.home")} aria-label={t("sftp.filePane.home")}
          onClick={() => void ops.home().then((h) => navigate(h), (e) => setError(displayError(e)))}>⌂</button>
        <span className="fp-crumbs" role="navigation">
          {crumbs.map((c) => (
            <button key={c.path} type="button" className={hoverKey === `crumb:${c.path}` ? "drop-target" : undefined} data-crumb={c.path}
              onClick={() => void navigate(c.path)}>{visibleName(c.label)}</button>
          ))}
        </span>
        {props.pathBarExtra}
        {props.toolbarExtra}
      </div>
      {error !== null && !denied ? (
        <div className="fp-error" role="alert">
          <strong>{t("sftp.filePane.loadFailed")}</strong>
          <span>{error}</span>
          <button type="button" onClick={refresh}>{t("sftp.filePane.retry")}</button>
        </div>
      ) : denied ? (
        <div className="fp-denied" role="alert">
          <strong>{t("sftp.filePane.deniedTitle")}</strong>
          <code>{denied.path}</code>
          <span>{t("sftp.filePane.deniedHint")}</span>
          <span className="fp-denied-buttons">
            {parentPath(denied.path) && <button type="button" onClick={() => void load(parentPath(denied.path)!)}>{t("sftp.filePane.deniedParent")}</button>}
            {previousPath.current && <button type="button" onClick={() => void load(previousPath.current!)}>{t("sftp.filePane.deniedBack")}</button>}
          </span>
        </div>
      ) : (
        <div ref={listRef} className="fp-list" role="grid" aria-label={path ?? ""} aria-busy={loading} onPointerDown={onPointerDown}
          onContextMenu={(e) => {
            e.preventDefault();
            const header = (e.target as HTMLElement).closest(".fp-head");
            if (!header) {
              const row = (e.target as HTMLElement).closest<HTMLElement>("[data-row]")?.dataset.row;
              if (row && row !== PARENT && !selected.has(row)) setSelected(new Set([row]));
            }
            setMenu({ x: e.clientX, y: e.clientY, header: Boolean(header) });
          }}>
          <div className="fp-head" role="row">
            {header("name", t("sftp.filePane.colName"))}
            {columns.size && header("size", t("sftp.filePane.colSize"))}
            {columns.mtime && header("mtime", t("sftp.filePane.colModified"))}
            {showOwner && <span role="columnheader" className="fp-col fp-col-owner">{t("sftp.filePane.colOwner")}</span>}
            {showPerms && (windows
              ? <span role="columnheader" className="fp-col fp-col-mode">{t("sftp.filePane.colReadOnly")}</span>
              : header("mode", t("sftp.filePane.colPerms")))}
          </div>
          {rows.map((row) => {
            const e = row.entry;
            const mark = row.parent ? undefined : props.marks?.get(e.name);
            const markedForCompare = !row.parent && props.fileMark?.markedPath === (path ? joinPath(path, e.name) : "");
            const cls = ["fp-row", selected.has(e.name) && !row.parent ? "selected" : "", hoverKey === e.name ? "drop-target" : "", mark ? `mark-${mark}` : ""].filter(Boolean).join(" ");
            return (
              <div key={`${row.parent ? "p" : "e"}:${e.name}`} className={cls} role="row" tabIndex={-1} data-row={e.name}
                aria-selected={selected.has(e.name) && !row.parent} onClick={(ev) => clickRow(row, ev)} onDoubleClick={() => openRow(row)}>
                <span className="fp-col fp-col-name" role="gridcell" data-tip={row.parent ? undefined : visibleName(e.name)}>
                  <span data-grip={row.parent ? undefined : ""} className="fp-grip">
                    <span className="fp-icon" aria-hidden>{isFolder(e) ? "📁" : e.kind === "link" ? "🔗" : "📄"}</span>
                    <span className="fp-name">{row.parent ? PARENT : visibleName(e.name)}</span>
                  </span>
                  {!row.parent && isPartialTransfer(e) && (
                    <span className="fp-partial-mark" data-tip={t("sftp.filePane.partialTip")}>{t("sftp.filePane.partialBadge")}</span>
                  )}
                  {markedForCompare && <span className="fp-compare-mark" data-tip={t("sftp.filePane.markCompare")}>◆</span>}
                </span>
                {columns.size && <span className="fp-col fp-col-size" role="gridcell">{!row.parent && !isFolder(e) ? fmtBytes(e.size) : ""}</span>}
                {columns.mtime && (
                  <span className="fp-col fp-col-mtime" role="gridcell" data-tip={!row.parent && e.mtime > 0 ? fmtDateTime(e.mtime) : undefined}>
                    {row.parent || e.mtime <= 0 ? "" : props.compact ? fmtWhen(e.mtime, new Date(), true) : fmtDateTime(e.mtime)}
                  </span>
                )}
                {showOwner && (
                  <span className="fp-col fp-col-owner" role="gridcell">
                    {row.parent || e.uid === undefined ? "" : `${names.users[String(e.uid)] ?? e.uid}:${e.gid === undefined ? "" : names.groups[String(e.gid)] ?? e.gid}`}
                  </span>
                )}
                {showPerms && <span className="fp-col fp-col-mode" role="gridcell">{row.parent ? "" : windows ? (isReadOnly(e) ? "✓" : "") : permissionText(e)}</span>}
              </div>
            );
          })}
          {band && <div className="fp-band" style={{ left: band.x, top: band.y, width: band.w, height: band.h }} />}
          {whole && <div className="fp-drop-hint">{t(ops.side === "remote" ? "sftp.filePane.dropUpload" : "sftp.filePane.dropDownload")}</div>}
        </div>
      )}
      <div className="fp-status" role="status">
        {status ?? (
          <>
            {selected.size > 0
              ? props.compact ? `${selected.size}/${itemCount}` : t("sftp.filePane.statusSelected", { count: itemCount, selected: selected.size, size: fmtBytes(selectedSize) })
              : t("sftp.filePane.statusItems", { count: itemCount })}
            {loading && ` · ${t("sftp.filePane.loading")}`}
            {ops.side === "remote" && free !== null && ` · ${t("sftp.filePane.free", { size: fmtBytes(free) })}`}
          </>
        )}
      </div>
      {dragLabel && <div className="fp-drag-label" style={{ left: dragLabel.x, top: dragLabel.y }}>{dragLabel.text}</div>}
      {menu && <ContextMenu entries={menu.header ? headerMenu() : menuEntries()} at={menu} onClose={() => setMenu(null)} />}
      {dialog?.kind === "perm" && path && ops.chmodEach && (
        <PermDialog entries={dialog.entries} paths={dialog.entries.map((e) => joinPath(path, e.name))} apply={ops.chmodEach}
          onChanged={() => afterChange([path])} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === "owner" && path && ops.chownEach && (
        <OwnerDialog entries={dialog.entries} paths={dialog.entries.map((e) => joinPath(path, e.name))} names={names} apply={ops.chownEach}
          onChanged={() => afterChange([path])} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === "move" && path && (
        <MoveDialog ops={ops} start={path}
          onMove={(dir) => {
            setDialog(null);
            void doMove(dialog.entries.map((en) => ({ path: joinPath(path, en.name), isDir: isFolder(en), size: en.size, mtime: en.mtime })), dir);
          }}
          onClose={() => setDialog(null)} />
      )}
    </div>
  );
}

function moveRefused(item: DragItem, dir: string): boolean {
  return refusalOfItem(item, dir) !== null;
}

/** The breadcrumb segments of a path, each with its full path. */
export function crumbsOf(path: string): { label: string; path: string }[] {
  const backslash = path.includes("\\") && !path.includes("/");
  const parts = path.split(/[/\\]+/).filter((p) => p !== "");
  if (backslash) return parts.map((p, i) => ({ label: p, path: i === 0 ? `${p}\\` : parts.slice(0, i + 1).join("\\") }));
  return [{ label: "/", path: "/" }, ...parts.map((p, i) => ({ label: p, path: `/${parts.slice(0, i + 1).join("/")}` }))];
}
