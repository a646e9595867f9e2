import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { displayError } from "../ipc/request";
import { groupName, renamedGroup, serverProtocol, type CatalogueGroup, type CatalogueServer } from "../frame/catalogue";
import { useFrameState, useFrameStore } from "../frame/FrameContext";
import { hasShells } from "../frame/store";
import { actionHandler, onTabViewsChange, tabView, tabViewsVersion, type SidebarViewProps } from "../frame/registrations";
import { matchingServer, parseQuickAddress } from "../palette/quickAddress";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { useFocusHandOn } from "../ui/focusHandOn";
import { Icon } from "../ui/Icon";
import { useToast } from "../ui/toast";
import { saveServerCopy } from "./copyServer";
import { AiNotesDialog, MoveDialog } from "./dialogs";
import { dropTarget, hitsDragged, keyboardMove, previewTree, type DropTarget, type Hit } from "./drop";
import { emptySpaceMenu, groupMenu, serverMenu } from "./menus";
import { newGroup as newGroupOf } from "./newGroup";
import {
  buildView, CatalogueIndex, indentOf, normalizeQuery, presentPort, refKey, sameRef, topMost,
  type NodeRef, type Row, type SearchContext, type SerialPortInfo,
} from "./model";
import { copyAddress, highlightParts, quickSerialPort, serverSubtitle, sshCommand } from "./texts";
import { gradeWord } from "../guard/model";
import "./catalogue.css";

const DRAG_THRESHOLD = 4;
const EDGE = 24;
const MAX_SCROLL = 18;
const HOVER_OPEN_MS = 700;
const RENAME_MIN_MS = 700;
const RENAME_MAX_MS = 2500;
const UNDO_MS = 4000;
const COPY_NOTICE_MS = 2000;

/** The highlighted occurrences of the query in a text. */
function Marked({ text, query }: { text: unknown; query: string }) {
  return (
    <>
      {highlightParts(typeof text === "string" ? text : "", query).map((p, i) => (p.hit ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
    </>
  );
}

interface DragState {
  readonly items: readonly NodeRef[];
  /** Released on a target; waiting for the catalogue's answer. */
  readonly committing?: boolean;
  readonly target: DropTarget | null;
  readonly x: number;
  readonly y: number;
}

interface Armed {
  readonly node: NodeRef;
  readonly x: number;
  readonly y: number;
}

type DialogState =
  | { readonly type: "move"; readonly items: readonly NodeRef[] }
  | { readonly type: "aiNotes"; readonly group: CatalogueGroup };

type MenuState = { readonly at: { x: number; y: number }; readonly entries: readonly MenuEntry[] };

const rowKey = (row: Row) => `${row.section}:${row.kind}:${row.id}`;

function tabState(states: readonly string[]): "connected" | "connecting" | "error" | "none" {
  if (states.includes("connected")) return "connected";
  if (states.includes("connecting")) return "connecting";
  if (states.includes("error")) return "error";
  return "none";
}

/** The "sessions" sidebar: the searchable catalogue tree. */
export function CatalogueSidebar(_props: SidebarViewProps) {
  const { t, tRich, lang } = useI18n();
  const store = useFrameStore();
  const toast = useToast();
  const { tree, pending, policy, layout } = useFrameState();
  const api = store.api;

  const [search, setSearch] = useState("");
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [allCollapsed, setAllCollapsed] = useState(false);
  const [favOpen, setFavOpen] = useState<boolean | null>(null);
  const [selection, setSelection] = useState<readonly NodeRef[]>([]);
  const [focused, setFocused] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<NodeRef | null>(null);
  const [drag, setDrag] = useState<DragState | null>(null);
  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [ports, setPorts] = useState<readonly SerialPortInfo[]>([]);
  const [localShells, setLocalShells] = useState(() => store.getState().hasLocalShells);
  const [reveal, setReveal] = useState<string | null>(null);
  const treeBox = useRef<HTMLDivElement>(null);
  const lastClick = useRef<{ key: string; at: number } | null>(null);
  const suppressClick = useRef(false);

  const index = useMemo(() => new CatalogueIndex(tree, pending), [tree, pending]);
  const query = normalizeQuery(search);
  const searching = query !== "";
  // The localised search words follow the interface language.
  const searchCtx: SearchContext = useMemo(() => ({
    serialWords: [t("shell.tree.wordSerialConsole"), t("shell.tree.wordSerial"), t("shell.tree.wordConsole")],
    remoteWords: [t("shell.tree.wordRemote"), t("shell.tree.wordRemoteDesktop")],
    ports,
  }), [t, lang, ports]);
  // While dragging, the tree shows the dragged items at the place they would go.
  const moveTarget = drag?.target?.type === "move" ? drag.target : null;
  const dragItems = drag?.items;
  const shown = useMemo(
    () => (moveTarget && dragItems ? new CatalogueIndex(previewTree(index, dragItems, moveTarget.parent, moveTarget.before), pending) : index),
    [index, pending, dragItems, moveTarget],
  );
  const view = useMemo(() => buildView(shown, query, collapsed, searchCtx), [shown, query, collapsed, searchCtx]);
  const favoritesShown = !searching || view.favorites.length > 0;
  const favExpanded = favOpen ?? view.favorites.length > 0;
  const visible: readonly Row[] = useMemo(
    () => [...(favoritesShown && favExpanded ? view.favorites : []), ...(allCollapsed ? [] : view.rows)],
    [favoritesShown, favExpanded, view, allCollapsed],
  );

  const fail = useCallback((error: unknown) => store.toast({ tone: "error", text: displayError(error) }), [store]);

  // Serial ports present now (for the plug mark and the search words) and the local shells of this system.
  useEffect(() => {
    if (!api) return;
    let live = true;
    const take = (list: unknown) => live && Array.isArray(list) && setPorts(list.filter((p) => typeof p === "object" && p !== null));
    api.serial.listPorts().then(take, () => undefined);
    const off = api.serial.onPorts((list: unknown) => take(list));
    api.localPty.shells().then((r: unknown) => live && setLocalShells(hasShells(r)), () => undefined);
    const offApplied = api.backup.onApplied(() => {
      api.servers.load().then((answer) => store.acceptTree(answer), fail);
    });
    return () => {
      live = false;
      off();
      offApplied();
    };
  }, [api, store, fail]);

  // The selection keeps only items that still exist.
  useEffect(() => {
    setSelection((sel) => {
      const kept = sel.filter((n) => (n.kind === "group" ? index.groups.has(n.id) : index.servers.has(n.id)));
      return kept.length === sel.length ? sel : kept;
    });
  }, [index]);

  // A row asked to be shown (a server just made by quick connect) scrolls into view once it is there.
  useEffect(() => {
    if (!reveal) return;
    const el = document.getElementById(`catalogue-${reveal}`);
    if (!el) return;
    el.scrollIntoView?.({ block: "nearest" });
    setReveal(null);
  });

  const server = (id: string) => index.servers.get(id);
  const group = (id: string) => index.groups.get(id);
  const selectedKeys = useMemo(() => new Set(selection.map(refKey)), [selection]);
  const isSelected = (n: NodeRef) => selectedKeys.has(refKey(n));
  // A tab's state is what its view reports of the session; a tab whose view is not in this build runs none.
  useSyncExternalStore(onTabViewsChange, tabViewsVersion);
  const tabsOf = (serverId: string) =>
    layout.tabs.filter((tab) => tab.serverId === serverId && tabView(tab.kind) !== undefined).map((tab) => tab.state);
  const policyArea = (area: string) => (policy as Record<string, Record<string, unknown> | undefined> | null)?.[area];
  const permissions = {
    batch: policyArea("batch")?.allowed !== false,
    exportSettings: policyArea("portability")?.settingsExport !== false,
  };

  // ---- changes through the catalogue channels ----

  const accept = (answer: unknown) => store.acceptTree(answer);

  /** One request per item in turn, stopping at the first failure. */
  const eachInTurn = async <T,>(list: readonly T[], call: (item: T) => Promise<unknown>): Promise<boolean> => {
    for (const item of list) {
      try {
        accept(await call(item));
      } catch (error) {
        fail(error);
        return false;
      }
    }
    return true;
  };

  const openGroupPath = (groupId: string | null) => {
    const chain = index.ancestors(groupId);
    if (chain.length === 0) return;
    setCollapsed((c) => new Set([...c].filter((g) => !chain.includes(g))));
  };

  const moveItems = async (items: readonly NodeRef[], parent: string | null, before: NodeRef | null) => {
    if (!api) return;
    try {
      accept(await api.servers.moveMany(items.map((i) => ({ kind: i.kind, id: i.id })), parent, before ? before.id : null));
      setSelection(items);
      const first = items[0];
      if (first) setFocused(`tree:${first.kind}:${first.id}`);
      openGroupPath(parent);
    } catch (error) {
      fail(error);
    }
  };

  const setFavorites = async (servers: readonly CatalogueServer[], on: boolean) => {
    if (!api) return;
    const changing = servers.filter((s) => (s.favorite === true) !== on);
    const done = await eachInTurn(changing, (s) => {
      const { favorite: _f, ...rest } = s;
      void _f;
      return api.servers.saveServer(on ? { ...rest, favorite: true } : rest);
    });
    if (!done || on || changing.length === 0) return;
    const text = changing.length === 1
      ? t("shell.tree.favRemovedOne", { name: changing[0]!.name })
      : t("shell.tree.favRemovedMany", { count: changing.length });
    toast.show({
      tone: "info", text,
      action: { label: t("shell.tree.undo"), run: () => void favRef.current(changing.map((s) => live.current.index.servers.get(s.id) ?? s), true) },
    }, { duration: UNDO_MS });
  };

  const unlockVault = async () => (await actionHandler("vault.requestUnlock")?.()) === true;
  const duplicate = (servers: readonly CatalogueServer[]) => {
    if (!api) return;
    void eachInTurn(servers, (s) => saveServerCopy(api, s, t("shell.tree.copyName", { name: s.name }), unlockVault));
  };

  const copyText = async (text: string, notice: string) => {
    try {
      await api?.term.clipboardWrite(text);
      store.toast({ tone: "success", text: t(notice), duration: COPY_NOTICE_MS });
    } catch {
      store.toast({ tone: "error", text: t("shell.tree.copyFailed"), duration: COPY_NOTICE_MS });
    }
  };

  const deleteServers = async (servers: readonly CatalogueServer[]) => {
    if (!api || servers.length === 0) return;
    const ids = new Set(servers.map((s) => s.id));
    const names = servers.slice(0, 3).map((s) => s.name).join(", ");
    let body = servers.length === 1
      ? t("shell.tree.deleteOne", { name: servers[0]!.name })
      : t(servers.length > 3 ? "shell.tree.deleteManyMore" : "shell.tree.deleteMany", { count: servers.length, names });
    const losing = tree.servers.filter((s) => {
      const via = (s.via as { serverId?: unknown } | undefined)?.serverId;
      return !ids.has(s.id) && typeof via === "string" && ids.has(via);
    }).length;
    if (losing > 0) body += ` ${t("shell.tree.deleteJump", { count: losing })}`;
    const answer = await store.confirm(t("shell.tree.deleteServerTitle"), [
      { id: "cancel", label: t("common.action.cancel") },
      { id: "delete", label: t("shell.tree.deleteButton"), style: "danger" },
    ], body);
    if (answer !== "delete") return;
    await eachInTurn(servers, (s) => api.servers.deleteServer(s.id));
  };

  const deleteGroup = async (g: CatalogueGroup) => {
    if (!api) return;
    const answer = await store.confirm(t("shell.tree.deleteGroupTitle"), [
      { id: "cancel", label: t("common.action.cancel") },
      { id: "delete", label: t("shell.tree.deleteButton"), style: "danger" },
    ], t("shell.tree.deleteGroupBody", { name: groupName(g) }));
    if (answer === "delete") void eachInTurn([g.id], (id) => api.servers.deleteGroup(id));
  };

  const newGroup = (parentId: string | null) => newGroupOf(store, parentId);

  const renameGroupDialog = async (g: CatalogueGroup) => {
    if (!api) return;
    // The field holds the name as shown; leaving it so changes nothing.
    const name = await store.prompt(t("shell.tree.renameGroupTitle"), t("shell.tree.groupNameLabel"), groupName(g));
    if (name === null || name.trim() === "" || name.trim() === groupName(g)) return;
    void eachInTurn([name.trim()], (n) => api.servers.saveGroup(renamedGroup(g, n)));
  };

  // The field goes with the rename: the keyboard returns to the tree, on the renamed row.
  const handOn = useFocusHandOn();
  const endRename = (node: NodeRef, text: string | null) => {
    handOn(() => treeBox.current);
    if (text === null) setRenaming(null);
    else commitRename(node, text);
  };

  const commitRename = (node: NodeRef, text: string) => {
    setRenaming(null);
    const name = text.trim();
    if (!api || name === "") return;
    if (node.kind === "group") {
      const g = group(node.id);
      if (g && name !== groupName(g)) void eachInTurn([g], (x) => api.servers.saveGroup(renamedGroup(x, name)));
    } else {
      const s = server(node.id);
      if (s && name !== s.name) void eachInTurn([s], (x) => api.servers.saveServer({ ...x, name }));
    }
  };

  const newServer = (groupId: string | null) => actionHandler("file.newServer")?.(groupId);
  const editServer = (id: string) => actionHandler("server.edit")?.(id);
  const openServers = (servers: readonly CatalogueServer[]) => servers.forEach((s) => store.openServer(s.id));

  // ---- quick connect and quick serial ----

  const serialPort = actionHandler("serial.quick") ? quickSerialPort(search) : null;
  const address = serialPort === null ? parseQuickAddress(search) : null;
  const known = address ? matchingServer(tree.servers, address) : undefined;

  const runQuick = async () => {
    if (serialPort !== null) {
      actionHandler("serial.quick")?.({ port: serialPort });
      return;
    }
    if (!address) return;
    const before = new Set(store.getState().pending);
    await store.quickConnect(address);
    const created = [...store.getState().pending].find((id) => !before.has(id));
    if (known || created) setSearch("");
    if (created) {
      const made = store.server(created);
      setSelection([{ kind: "server", id: created }]);
      setFocused(`tree:server:${created}`);
      setReveal(`tree:server:${created}`);
      setAllCollapsed(false);
      openGroupPath(typeof made?.groupId === "string" ? made.groupId : null);
    }
  };

  // ---- selection and keys ----

  const select = (nodes: readonly NodeRef[], focus: string | null) => {
    setSelection(nodes);
    setFocused(focus);
  };

  const onRowClick = (row: Row, event: React.MouseEvent) => {
    event.stopPropagation();
    if (suppressClick.current) {
      suppressClick.current = false;
      return;
    }
    const node: NodeRef = { kind: row.kind, id: row.id };
    const key = rowKey(row);
    if (event.ctrlKey || event.metaKey) {
      setSelection((sel) => (sel.some((n) => sameRef(n, node)) ? sel.filter((n) => !sameRef(n, node)) : [...sel, node]));
      setFocused(key);
      return;
    }
    if (event.shiftKey && focused) {
      const from = visible.findIndex((r) => rowKey(r) === focused);
      const to = visible.findIndex((r) => rowKey(r) === key);
      if (from >= 0 && to >= 0) {
        const [a, b] = from < to ? [from, to] : [to, from];
        const range: NodeRef[] = [];
        for (const r of visible.slice(a, b + 1)) if (!range.some((n) => n.kind === r.kind && n.id === r.id)) range.push({ kind: r.kind, id: r.id });
        setSelection(range);
        return;
      }
    }
    const now = Date.now();
    const previous = lastClick.current;
    const only = selection.length === 1 && sameRef(selection[0]!, node);
    lastClick.current = { key, at: now };
    if (only && previous?.key === key && now - previous.at >= RENAME_MIN_MS && now - previous.at <= RENAME_MAX_MS) {
      setRenaming(node);
      lastClick.current = null;
      return;
    }
    select([node], key);
  };

  const onRowDoubleClick = (row: Row) => {
    lastClick.current = null;
    if (row.kind === "server") {
      store.openServer(row.id);
      return;
    }
    toggleGroup(row.id);
  };

  const toggleGroup = (id: string) =>
    setCollapsed((c) => {
      const next = new Set(c);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const selectedServers = () => selection.filter((n) => n.kind === "server").map((n) => server(n.id)).filter((s): s is CatalogueServer => s !== undefined);

  const onTreeKey = (event: React.KeyboardEvent) => {
    // Keys pressed on the row buttons or the rename field are theirs.
    if (renaming || event.target !== event.currentTarget) return;
    if (event.altKey && (event.key === "ArrowUp" || event.key === "ArrowDown")) {
      event.preventDefault();
      if (searching) return;
      const move = keyboardMove(index, selection, event.key === "ArrowUp" ? -1 : 1);
      if (move) void moveItems(move.items, move.parent, move.before);
      return;
    }
    if (event.key === "ArrowUp" || event.key === "ArrowDown") {
      event.preventDefault();
      if (visible.length === 0) return;
      const at = visible.findIndex((r) => rowKey(r) === focused);
      const next = at < 0 ? 0 : Math.min(visible.length - 1, Math.max(0, at + (event.key === "ArrowUp" ? -1 : 1)));
      const row = visible[next]!;
      select([{ kind: row.kind, id: row.id }], rowKey(row));
      return;
    }
    if (event.key === "Enter") {
      event.preventDefault();
      openServers(selectedServers());
    } else if (event.key === "Delete") {
      event.preventDefault();
      void deleteServers(selectedServers());
    } else if (event.key === "F2" && selection.length === 1) {
      event.preventDefault();
      setRenaming(selection[0]!);
    }
  };

  // ---- drag and drop ----

  const live = useRef({ index, searching, collapsed, view });
  live.current = { index, searching, collapsed, view };
  const selectionRef = useRef(selection);
  selectionRef.current = selection;
  const moveRef = useRef(moveItems);
  moveRef.current = moveItems;
  const favRef = useRef(setFavorites);
  favRef.current = setFavorites;
  const armed = useRef<Armed | null>(null);
  const dragRef = useRef<DragState | null>(null);
  const hover = useRef<{ group: string; timer: ReturnType<typeof setTimeout> } | null>(null);
  const scroll = useRef<{ speed: number; frame: number | null }>({ speed: 0, frame: null });

  const clearHover = () => {
    if (hover.current) clearTimeout(hover.current.timer);
    hover.current = null;
  };

  const endDrag = useCallback(() => {
    armed.current = null;
    dragRef.current = null;
    clearHover();
    scroll.current.speed = 0;
    setDrag(null);
  }, []);

  const hitAt = (target: EventTarget | null, clientY: number): Hit | null => {
    const el = target instanceof Element ? target.closest<HTMLElement>("[data-drop]") : null;
    if (!el) return null;
    const zone = el.dataset.drop;
    if (zone === "favorites") return { zone: "favorites" };
    if (zone === "all") return { zone: "all" };
    if (zone !== "row") return null;
    const rect = el.getBoundingClientRect();
    const fraction = rect.height > 0 ? Math.min(1, Math.max(0, (clientY - rect.top) / rect.height)) : 0.5;
    const node: NodeRef = { kind: el.dataset.kind === "group" ? "group" : "server", id: el.dataset.id ?? "" };
    if (el.dataset.section === "favorites") return { zone: "favorites" };
    return { zone: "row", node, fraction, open: node.kind === "group" && (live.current.searching || !live.current.collapsed.has(node.id)) };
  };

  const autoScroll = (clientY: number) => {
    const box = treeBox.current;
    if (!box) return;
    const rect = box.getBoundingClientRect();
    const fromTop = clientY - rect.top;
    const fromBottom = rect.bottom - clientY;
    const speed = fromTop < EDGE ? -MAX_SCROLL * (1 - Math.max(0, fromTop) / EDGE)
      : fromBottom < EDGE ? MAX_SCROLL * (1 - Math.max(0, fromBottom) / EDGE) : 0;
    scroll.current.speed = rect.height > 0 ? speed : 0;
    if (scroll.current.speed === 0 || scroll.current.frame !== null || typeof requestAnimationFrame === "undefined") return;
    const step = () => {
      scroll.current.frame = null;
      if (scroll.current.speed === 0 || !dragRef.current) return;
      box.scrollTop += scroll.current.speed;
      scroll.current.frame = requestAnimationFrame(step);
    };
    scroll.current.frame = requestAnimationFrame(step);
  };

  const onPointerMove = useCallback((event: PointerEvent) => {
    const start = armed.current;
    if (!start && !dragRef.current) return;
    let current = dragRef.current;
    if (!current) {
      if (Math.abs(event.clientX - start!.x) < DRAG_THRESHOLD && Math.abs(event.clientY - start!.y) < DRAG_THRESHOLD) return;
      const { index: idx } = live.current;
      const chosen = selectionRef.current.some((n) => sameRef(n, start!.node)) ? selectionRef.current : [start!.node];
      if (chosen !== selectionRef.current) setSelection(chosen);
      current = { items: topMost(idx, chosen), target: null, x: event.clientX, y: event.clientY };
    }
    const hit = hitAt(event.target, event.clientY);
    const { index: idx, searching: s, collapsed: c } = live.current;
    const ctx = { index: idx, dragged: current.items, searching: s };
    // The dragged rows are drawn where they would go, so the pointer is often over them: the target stays.
    const target = !hit ? null : hitsDragged(ctx, hit) ? current.target : dropTarget(ctx, hit);
    const into = target?.type === "move" && target.mark.place === "into" ? target.parent : null;
    if (into !== null && c.has(into) && idx.childrenOf(into).length > 0) {
      if (hover.current?.group !== into) {
        clearHover();
        hover.current = { group: into, timer: setTimeout(() => {
          setCollapsed((set) => new Set([...set].filter((g) => g !== into)));
          hover.current = null;
        }, HOVER_OPEN_MS) };
      }
    } else clearHover();
    current = { ...current, target, x: event.clientX, y: event.clientY };
    dragRef.current = current;
    setDrag(current);
    autoScroll(event.clientY);
  }, []);

  const onPointerUp = useCallback(() => {
    const current = dragRef.current;
    armed.current = null;
    if (!current) return;
    suppressClick.current = true;
    setTimeout(() => {
      suppressClick.current = false;
    }, 0);
    const target = current.target;
    if (target?.type !== "move") {
      endDrag();
      if (target?.type === "favorite") {
        const servers = current.items.filter((i) => i.kind === "server").map((i) => live.current.index.servers.get(i.id)).filter((s): s is CatalogueServer => !!s);
        void favRef.current(servers, true);
      }
      return;
    }
    // The guide stays where the items go until the catalogue answers.
    endDrag();
    setDrag({ ...current, committing: true });
    void moveRef.current(current.items, target.parent, target.before).finally(() => setDrag(null));
  }, [endDrag]);

  useEffect(() => {
    const cancelKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && (dragRef.current || armed.current)) {
        event.stopPropagation();
        endDrag();
      }
    };
    window.addEventListener("pointermove", onPointerMove);
    window.addEventListener("pointerup", onPointerUp);
    window.addEventListener("pointercancel", endDrag);
    window.addEventListener("keydown", cancelKey, true);
    return () => {
      window.removeEventListener("pointermove", onPointerMove);
      window.removeEventListener("pointerup", onPointerUp);
      window.removeEventListener("pointercancel", endDrag);
      window.removeEventListener("keydown", cancelKey, true);
      clearHover();
      if (scroll.current.frame !== null && typeof cancelAnimationFrame !== "undefined") cancelAnimationFrame(scroll.current.frame);
    };
  }, [onPointerMove, onPointerUp, endDrag]);

  const onRowPointerDown = (row: Row, event: React.PointerEvent) => {
    if (event.button !== 0 || renaming) return;
    if (event.target instanceof Element && event.target.closest("button, input")) return;
    armed.current = { node: { kind: row.kind, id: row.id }, x: event.clientX, y: event.clientY };
  };

  // ---- context menus ----

  const openMenu = (event: React.MouseEvent, row: Row | null) => {
    event.preventDefault();
    event.stopPropagation();
    const at = { x: event.clientX, y: event.clientY };
    if (!row) {
      setMenu({ at, entries: emptySpaceMenu({ newServer: () => newServer(null), newGroup: () => void newGroup(null) }) });
      return;
    }
    const node: NodeRef = { kind: row.kind, id: row.id };
    let chosen = selection;
    if (!isSelected(node)) {
      chosen = [node];
      select(chosen, rowKey(row));
    }
    if (row.kind === "group") {
      const g = group(row.id);
      if (!g) return;
      const ids = () => index.serversBelow(g.id).map((s) => s.id);
      setMenu({ at, entries: groupMenu(permissions, {
        newServer: () => newServer(g.id),
        newGroup: () => void newGroup(g.id),
        batch: (fresh) => store.openBatch(ids(), fresh),
        moveTo: () => setDialog({ type: "move", items: [node] }),
        exportGroup: () => actionHandler("backup.exportSettings")?.({ serverIds: ids() }),
        rename: () => void renameGroupDialog(g),
        aiNotes: () => setDialog({ type: "aiNotes", group: g }),
        remove: () => void deleteGroup(g),
      }) });
      return;
    }
    const servers = chosen.filter((n) => n.kind === "server").map((n) => server(n.id)).filter((s): s is CatalogueServer => !!s);
    const clicked = server(row.id);
    if (!clicked) return;
    const list = servers.some((s) => s.id === clicked.id) ? servers : [clicked];
    setMenu({ at, entries: serverMenu(list, permissions, {
      open: () => openServers(list),
      openExternal: () => actionHandler("remote.openExternal")?.(clicked.id),
      openSftp: () => list.forEach((s) => store.openSftp(s.id)),
      batch: (fresh) => store.openBatch(list.map((s) => s.id), fresh),
      compare: () => store.openCompare({ serverId: clicked.id }),
      edit: () => editServer(clicked.id),
      duplicate: () => duplicate(list),
      copy: (what) => void copyText(what === "ssh" ? sshCommand(clicked) : copyAddress(clicked), what === "ssh" ? "shell.tree.copiedSsh" : "shell.tree.copiedAddress"),
      moveTo: () => setDialog({ type: "move", items: topMost(index, chosen.length > 0 ? chosen : [node]) }),
      favorites: (on) => void setFavorites(list, on),
      remove: () => void deleteServers(list),
      newServer: () => newServer(index.parentOfServer(clicked)),
      newGroup: () => void newGroup(index.parentOfServer(clicked)),
    }) });
  };

  // ---- rendering ----

  const markOf = (row: Row): string | undefined => {
    const target = drag?.target;
    if (!target || target.type !== "move" || !target.mark.node || row.section !== "tree") return undefined;
    if (!sameRef(target.mark.node, row)) return undefined;
    return target.mark.place;
  };

  const draggedKeys = new Set(drag ? drag.items.map(refKey) : []);

  // The new parent is marked when the guide line lies far below its row.
  const farParent = (() => {
    if (!moveTarget || moveTarget.parent === null || moveTarget.mark.place === "into") return null;
    const rows = visible.filter((r) => r.section === "tree");
    const at = rows.findIndex((r) => r.kind === "group" && r.id === moveTarget.parent);
    const first = rows.findIndex((r) => draggedKeys.has(refKey(r)));
    return at >= 0 && first - at > 1 ? moveTarget.parent : null;
  })();

  const renderRow = (row: Row): ReactNode => {
    const node: NodeRef = { kind: row.kind, id: row.id };
    const key = rowKey(row);
    const mark = markOf(row);
    const classes = [
      "catalogue-row",
      isSelected(node) ? "catalogue-selected" : "",
      focused === key ? "catalogue-focused" : "",
      draggedKeys.has(refKey(node)) ? "catalogue-dragged" : "",
      mark ? `catalogue-drop-${mark}` : "",
      row.kind === "group" && row.section === "tree" && row.id === farParent ? "catalogue-drop-parent" : "",
    ].filter(Boolean).join(" ");
    const common = {
      id: `catalogue-${key}`,
      role: "treeitem",
      "aria-selected": isSelected(node),
      "aria-level": row.depth + 1,
      className: classes,
      style: { paddingLeft: indentOf(row) },
      "data-drop": "row",
      "data-kind": row.kind,
      "data-id": row.id,
      "data-section": row.section,
      onClick: (e: React.MouseEvent) => onRowClick(row, e),
      onDoubleClick: () => onRowDoubleClick(row),
      onContextMenu: (e: React.MouseEvent) => openMenu(e, row),
      onPointerDown: (e: React.PointerEvent) => onRowPointerDown(row, e),
    };
    const editing = renaming && sameRef(renaming, node);
    if (row.kind === "group") {
      const g = group(row.id)!;
      const open = searching || !collapsed.has(g.id);
      const name = groupName(g);
      return (
        <div key={key} {...common} aria-expanded={open}>
          <button type="button" className="catalogue-twisty" aria-label={t(open ? "shell.tree.collapse" : "shell.tree.expand", { name })}
            onClick={(e) => {
              e.stopPropagation();
              toggleGroup(g.id);
            }}
          >{open ? "▾" : "▸"}</button>
          <span className="catalogue-icon"><Icon name="folder" size={14} /></span>
          {editing ? <RenameField initial={name} onDone={(text) => endRename(node, text)} />
            : <span className="catalogue-name"><Marked text={name} query={query} /></span>}
          <span className="catalogue-count">{view.counts.get(g.id) ?? 0}</span>
        </div>
      );
    }
    const s = server(row.id)!;
    const protocol = serverProtocol(s);
    const state = tabState(tabsOf(s.id));
    const stateLabel = t(state === "connected" ? "shell.tree.stateConnected" : state === "connecting" ? "shell.tree.stateConnecting"
      : state === "error" ? "shell.tree.stateError" : "shell.tree.stateNone");
    const plugged = protocol === "serial" && presentPort(s, ports) !== undefined;
    const kindLine = protocol === "serial" ? t(plugged ? "shell.tree.kindSerialPresent" : "shell.tree.kindSerial")
      : protocol === "local" ? t("shell.tree.kindLocal")
      : protocol === "rdp" || protocol === "vnc" ? t("shell.tree.kindRemote", { protocol: protocol.toUpperCase() }) : "";
    const subtitle = serverSubtitle(s, t("shell.tree.defaultShell"));
    const tag = view.matches.get(s.id)?.tag;
    const blocked = (s.ai as { blocked?: unknown } | undefined)?.blocked === true;
    const kindTip = protocol === "serial" ? t(plugged ? "shell.tree.tipSerialPresent" : "shell.tree.tipSerial", { subtitle }) : kindLine;
    const tooltip = [s.name, kindTip, (s.tags ?? []).length > 0 ? t("shell.tree.tooltipTags", { tags: (s.tags ?? []).join(", ") }) : ""].filter(Boolean).join("\n");
    return (
      <div key={key} {...common} data-tip={tooltip}>
        <span className={`catalogue-dot catalogue-dot-${state}`} role="img" aria-label={stateLabel} />
        {kindLine && <span className={`catalogue-kind${plugged ? " catalogue-plugged" : ""}`} role="img" aria-label={kindLine}>
          <Icon name={protocol === "serial" ? "plug" : protocol === "local" ? "terminal" : "monitor"} size={13} /></span>}
        <span className="catalogue-text">
          <span className="catalogue-line">
            {editing ? <RenameField initial={s.name} onDone={(text) => endRename(node, text)} />
              : <span className="catalogue-name"><Marked text={s.name} query={query} /></span>}
            {s.environment && <span className={`catalogue-env catalogue-env-${s.environment}`}>{gradeWord(s.environment)}</span>}
            {blocked && <span className="catalogue-ai-blocked" role="img" aria-label={t("shell.tree.aiBlocked")} data-tip={t("shell.tree.aiBlocked")}>⊘</span>}
            {tag !== undefined && <span className="catalogue-tag">#<Marked text={tag} query={query} /></span>}
          </span>
          <span className="catalogue-subtitle"><Marked text={subtitle} query={query} /></span>
        </span>
        <button type="button" className={`catalogue-star${s.favorite === true ? " catalogue-star-on" : ""}`}
          aria-label={t(s.favorite === true ? "shell.tree.favRemove" : "shell.tree.favAdd")}
          onClick={(e) => {
            e.stopPropagation();
            // A favourite's row goes from its section with the star that had the keyboard.
            handOn(() => treeBox.current);
            void setFavorites([s], s.favorite !== true);
          }}
        >{s.favorite === true ? "★" : "☆"}</button>
      </div>
    );
  };

  const noServers = index.servers.size === 0 && !searching;
  const favTarget = drag?.target?.type === "favorite";
  const allTarget = drag?.target?.type === "move" && drag.target.mark.node === null;
  const cardItem = drag?.items[0];
  const cardGroup = cardItem?.kind === "group" ? group(cardItem.id) : undefined;
  const cardName = cardItem ? (cardGroup ? groupName(cardGroup) : cardItem.kind === "group" ? "" : server(cardItem.id)?.name ?? "") : "";
  const cardHost = cardItem?.kind === "server" ? server(cardItem.id)?.host : undefined;

  return (
    <div className="catalogue">
      <header className="catalogue-header">
        <h2>{t("shell.tree.title")}</h2>
        <div className="catalogue-tools">
          <button type="button" aria-label={t("shell.tree.addServer")} data-tip={t("shell.tree.addServer")} onClick={() => newServer(null)}>+</button>
          <button type="button" aria-label={t("shell.tree.addGroup")} data-tip={t("shell.tree.addGroup")} onClick={() => void newGroup(null)}><Icon name="folder" size={14} /></button>
          {localShells && <button type="button" aria-label={t("shell.tree.addLocal")} data-tip={t("shell.tree.addLocal")}
            onClick={() => actionHandler("server.newLocalShell")?.(null)}><Icon name="terminal" size={14} /></button>}
          <button type="button" aria-label={t("shell.tree.quickSerialButton")} data-tip={t("shell.tree.quickSerialButton")}
            onClick={() => actionHandler("serial.quick")?.()}><Icon name="plug" size={14} /></button>
        </div>
      </header>
      <div className="catalogue-search">
        <input
          type="search"
          value={search}
          placeholder={t("shell.tree.searchPlaceholder")}
          aria-label={t("shell.tree.searchPlaceholder")}
          {...(search !== "" ? { "data-esc-own": "" } : {})}
          onChange={(e) => setSearch(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && search !== "") {
              e.stopPropagation();
              setSearch("");
            } else if (e.key === "Enter" && !e.nativeEvent.isComposing) {
              e.preventDefault();
              void runQuick();
            }
          }}
        />
        {serialPort !== null && (
          <button type="button" className="catalogue-quick" data-tip={t("shell.tree.quickSerialTitle")} onClick={() => void runQuick()}>
            <span>{t("shell.tree.quickSerialLabel")}</span> <span>{serialPort}</span>
          </button>
        )}
        {address && (
          <button type="button" className="catalogue-quick" onClick={() => void runQuick()}
            data-tip={known ? t("shell.tree.quickConnectSaved", { name: known.name }) : t("shell.tree.quickConnectNew")}>
            <span>{t("shell.tree.quickConnect")}</span> <span>{known ? `→ ${known.name}` : search.trim()}</span>
          </button>
        )}
        {drag && !drag.committing && searching && <p className="catalogue-note">{t("shell.tree.searchDragNote")}</p>}
      </div>
      <div
        ref={treeBox}
        className="catalogue-tree"
        role="tree"
        aria-label={t("shell.tree.treeLabel")}
        aria-multiselectable="true"
        aria-activedescendant={focused ? `catalogue-${focused}` : undefined}
        tabIndex={0}
        onKeyDown={onTreeKey}
        onClick={() => select([], null)}
        onContextMenu={(e) => openMenu(e, null)}
      >
        {noServers ? (
          <div className="catalogue-empty">
            <p className="catalogue-empty-title">{t("shell.tree.emptyTitle")}</p>
            <p>{t("shell.tree.emptyBody")}</p>
            <button type="button" className="button button-primary" onClick={() => newServer(null)}>{t("shell.tree.emptyAdd")}</button>
          </div>
        ) : (
          <>
            {favoritesShown && (
              <section>
                <button type="button" className={`catalogue-section${favTarget ? " catalogue-drop-into" : ""}`} data-drop="favorites"
                  aria-expanded={favExpanded} onClick={(e) => {
                    e.stopPropagation();
                    setFavOpen(!favExpanded);
                  }}>
                  {favExpanded ? "▾" : "▸"} {t("shell.tree.favorites")} <span className="catalogue-count">{view.favorites.length}</span>
                </button>
                {favExpanded && (view.favorites.length > 0
                  ? view.favorites.map(renderRow)
                  : <p className="catalogue-hint">{tRich("shell.tree.favEmpty", {}, { b: () => <span aria-label="★">★</span> })}</p>)}
              </section>
            )}
            <section>
              <button type="button" className={`catalogue-section${allTarget ? " catalogue-drop-into" : ""}`} data-drop="all"
                aria-expanded={!allCollapsed} onClick={(e) => {
                  e.stopPropagation();
                  setAllCollapsed(!allCollapsed);
                }}>
                {allCollapsed ? "▸" : "▾"} {t("shell.tree.allServers")} <span className="catalogue-count">{view.matchCount}</span>
              </button>
              {!allCollapsed && view.rows.map(renderRow)}
              {searching && view.matchCount === 0 && <p className="catalogue-hint">{t("shell.tree.noResults")}</p>}
              <div className="catalogue-below" data-drop="all" />
            </section>
          </>
        )}
      </div>
      {drag && !drag.committing && (
        <div className="catalogue-card" style={{ left: drag.x + 12, top: drag.y + 12 }} aria-hidden="true">
          <span>{cardName}</span>
          {cardHost && <span className="catalogue-muted"> {cardHost}</span>}
          {drag.items.length > 1 && <span className="catalogue-count">{drag.items.length}</span>}
        </div>
      )}
      {menu && <ContextMenu entries={menu.entries} at={menu.at} onClose={() => setMenu(null)} />}
      {dialog?.type === "move" && (
        <MoveDialog index={index} items={dialog.items} onClose={() => setDialog(null)}
          onMove={(parent) => {
            setDialog(null);
            void moveItems(dialog.items, parent, null);
          }} />
      )}
      {dialog?.type === "aiNotes" && (
        <AiNotesDialog groupName={groupName(dialog.group)} initial={dialog.group.aiNotes ?? ""} onClose={() => setDialog(null)}
          onSave={(notes) => {
            const g = dialog.group;
            setDialog(null);
            if (api) void eachInTurn([g], (x) => api.servers.saveGroup({ ...x, aiNotes: notes }));
          }} />
      )}
    </div>
  );
}

/** The inline name field: Enter or leaving commits, Escape cancels (null). */
function RenameField({ initial, onDone }: { initial: string; onDone: (text: string | null) => void }) {
  const { t } = useI18n();
  const [text, setText] = useState(initial);
  const done = useRef(false);
  const finish = (value: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(value);
  };
  return (
    <input
      className="catalogue-rename"
      aria-label={t("shell.tree.rename")}
      value={text}
      autoFocus
      data-esc-own=""
      onClick={(e) => e.stopPropagation()}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => finish(text)}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") finish(text);
        else if (e.key === "Escape") finish(null);
      }}
    />
  );
}
