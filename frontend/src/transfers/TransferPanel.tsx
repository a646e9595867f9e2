import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { fmtBytes, fmtClock, fmtDate, fmtDateTime, fmtDuration, fmtLocaleDateTime, fmtRate, localeTag } from "../format";
import { useI18n } from "../i18n";
import type { Facade } from "../ipc/facade";
import { visibleName } from "../sftp/entries";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { Dialog } from "../ui/Dialog";
import {
  buildTree, clickSelect, FILTERS, filterTree, folderPercent, liveSummary, mergeRows, NO_SELECTION, parentOf, passes, remainingSeconds,
  isIncomplete, retriedLabel, retryAllowed, rowPercent, selectedRows, taskSummary, toggled, visibleKeys, isOpen,
  type Expansion, type FileNode, type FilterId, type FolderNode, type Row, type Selection, type TaskNode, type TreeNode,
} from "./tree";
import { isActive, type HistoryEntry, type TransferJob, type Translate } from "./types";
import "./transfers.css";

export type TransferApi = Pick<Facade, "transfers" | "local" | "term">;

export interface TransferPanelProps {
  readonly api: TransferApi;
  /** The live jobs of the container's connection. */
  readonly jobs: readonly TransferJob[];
  readonly serverName: string;
  readonly sftpId: string;
  /** The settings' default conflict policy, for retries from the history. */
  readonly defaultPolicy: string;
  /** Shows a remote folder in the container's view. */
  readonly onGoRemote?: (path: string) => void;
  readonly listHeight?: number;
  /** Shown at the right of the header. */
  readonly control?: ReactNode;
}

const FILTER_KEYS: Readonly<Record<FilterId, string>> = {
  all: "transfer.filters.all",
  active: "transfer.filters.active",
  queued: "transfer.filters.queued",
  done: "transfer.filters.done",
  failed: "transfer.filters.failed",
  cancelled: "transfer.filters.cancelled",
  skipped: "transfer.filters.skipped",
};

const DIRECTION_KEYS = {
  upload: "transfer.transferPanel.dirUpload",
  download: "transfer.transferPanel.dirDownload",
  relay: "transfer.transferPanel.dirRelay",
} as const;

const DIRECTION_ICONS = { upload: "↑", download: "↓", relay: "⇄" } as const;

function stateText(row: Row, t: Translate): string {
  if (row.paused && isActive(row)) return t("transfer.transferPanel.statePaused");
  if (row.planning && isActive(row)) return t("transfer.transferPanel.statePlanning");
  const keys = {
    queued: "transfer.transferPanel.stateQueued",
    running: "transfer.transferPanel.stateRunning",
    done: "transfer.transferPanel.stateDone",
    error: "transfer.transferPanel.stateError",
    cancelled: "transfer.transferPanel.stateCancelled",
    skipped: "transfer.transferPanel.stateSkipped",
  };
  return t(keys[row.state]);
}

const STATE_ICONS = { running: "◌", queued: "○", done: "✓", error: "✕", cancelled: "−", skipped: "−" } as const;

function shortTime(ms: number): string {
  const d = new Date(ms);
  const now = new Date();
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? fmtClock(d, true) : fmtDateTime(d, true);
}

/** The transfers of one connection: live jobs merged with the server's history, as a tree of tasks. */
export function TransferPanel(props: TransferPanelProps) {
  const { api, jobs, serverName, sftpId, defaultPolicy, onGoRemote } = props;
  const { t, lang } = useI18n();
  const [history, setHistory] = useState<readonly HistoryEntry[]>([]);
  const [filter, setFilter] = useState<FilterId>("all");
  const [note, setNote] = useState("");
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [expansion, setExpansion] = useState<Expansion>({ opened: new Set(), closed: new Set() });
  const [menu, setMenu] = useState<{ x: number; y: number; task: string } | null>(null);
  const [clearing, setClearing] = useState(false);
  const [reloads, setReloads] = useState(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const reload = useCallback(() => setReloads((n) => n + 1), []);
  const finishedCount = jobs.filter((j) => !isActive(j)).length;
  useEffect(() => {
    let current = true;
    api.transfers.history(serverName).then(
      (list) => {
        if (current && Array.isArray(list)) setHistory(list as HistoryEntry[]);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [api, serverName, finishedCount, reloads]);

  const live = useMemo(() => new Map(jobs.map((j) => [j.id, j])), [jobs]);
  const rows = useMemo(() => mergeRows(jobs, history), [jobs, history]);
  // The language is a dependency: task routes carry translated words.
  const tasks = useMemo(() => buildTree(rows, t, localeTag()), [rows, t, lang]);
  const shown = useMemo(() => filterTree(tasks, filter, live), [tasks, filter, live]);
  const visible = useMemo(() => visibleKeys(shown, expansion), [shown, expansion]);
  const summary = liveSummary(jobs);
  const chosen = selectedRows(shown, selection.keys);

  const cancelRows = (list: readonly Row[]) => {
    const ids = list.filter(isActive).map((r) => r.id);
    if (ids.length > 0) api.transfers.cancelMany(ids);
  };
  const removeRows = (list: readonly Row[]) => {
    const ids = list.filter((r) => !isActive(r)).map((r) => r.id);
    setSelection(NO_SELECTION);
    if (ids.length === 0) return;
    void api.transfers.remove(ids).then(reload, reload);
  };
  const retryRows = (list: readonly Row[]) => {
    for (const row of list) {
      if (row.state !== "error" && row.state !== "cancelled") continue;
      if (!row.fromHistory) {
        api.transfers.retry(row.id);
        continue;
      }
      if (!retryAllowed(row)) continue;
      api.transfers.retryHistory(row.id, sftpId, defaultPolicy).then(
        (ok) => {
          if (!mounted.current) return;
          setNote(ok === true ? "" : t("transfer.transferPanel.retryNotConnected"));
          reload();
        },
        () => mounted.current && setNote(t("transfer.transferPanel.retryFailed")),
      );
    }
  };
  const cancelAll = () => {
    for (const batch of new Set(jobs.filter(isActive).map((j) => j.batchId))) api.transfers.cancelBatch(batch);
  };
  const clear = async (doneOnly: boolean) => {
    setClearing(false);
    if (doneOnly) {
      const done = jobs.filter((j) => j.state === "done").map((j) => j.id);
      if (done.length > 0) await api.transfers.remove(done).catch(() => undefined);
    } else {
      api.transfers.clearFinished();
    }
    await api.transfers.clearHistory(serverName, doneOnly).catch(() => undefined);
    if (mounted.current) reload();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "a") {
      e.preventDefault();
      setSelection({ keys: new Set(visible), anchor: visible[0] ?? null });
    } else if (e.key === "Delete") {
      e.preventDefault();
      if (chosen.some(isActive)) cancelRows(chosen);
      else removeRows(chosen);
    } else if (e.key === "Escape" && selection.keys.size > 0) {
      e.preventDefault();
      e.stopPropagation();
      setSelection(NO_SELECTION);
    }
  };

  const select = (key: string, e: MouseEvent) =>
    setSelection((s) => clickSelect(s, key, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey }, visible));
  const openMenu = (key: string, task: string, e: MouseEvent) => {
    e.preventDefault();
    if (!selection.keys.has(key)) setSelection({ keys: new Set([key]), anchor: key });
    setMenu({ x: e.clientX, y: e.clientY, task });
  };
  const toggle = (key: string, active: boolean) => setExpansion((x) => toggled(key, active, x));

  const copyPaths = (chosen: readonly Row[]) => {
    api.term.clipboardWrite(chosen.map((r) => r.remotePath).join("\n")).then(
      () => mounted.current && setNote(""),
      () => mounted.current && setNote(t("shell.app.copyFailed")),
    );
  };
  const view: NodeView = { t, live, selection, expansion, select, openMenu, toggle, cancelRows, retryRows, api };
  const filterCount = (f: FilterId) => rows.filter((r) => passes(f, r, live)).length;
  return (
    <section className="transfer-panel" onKeyDown={onKeyDown}>
      <header className="transfer-panel-header">
        <h3>{t("transfer.transferPanel.title")}</h3>
        <span className="transfer-panel-summary">
          {rows.length === 0 ? t("transfer.transferPanel.empty") : (
            <>
              <span className={`badge ${summary.active > 0 ? "badge-accent" : "badge-neutral"}`}>
                {t("transfer.transferPanel.activeBadge", { count: summary.active })}
              </span>
              {summary.active > 0 && ` ${summary.percent}%${summary.speed > 0 ? ` · ${fmtRate(summary.speed)}` : ""}`}
            </>
          )}
        </span>
        {props.control}
      </header>
      {rows.length > 0 && (
        <div className="transfer-filters">
          <div role="group" aria-label={t("transfer.transferPanel.filterGroup")}>
            {FILTERS.map((f) => (
              <button key={f} type="button" className="button transfer-filter" aria-pressed={filter === f} onClick={() => setFilter(f)}>
                {t(FILTER_KEYS[f])} {filterCount(f)}
              </button>
            ))}
          </div>
          <span role="status" className="transfer-note">{note}</span>
        </div>
      )}
      <div
        role="tree"
        aria-multiselectable="true"
        aria-label={t("transfer.transferPanel.listLabel")}
        tabIndex={0}
        className="transfer-tree"
        style={props.listHeight !== undefined ? { maxHeight: props.listHeight } : undefined}
      >
        {rows.length > 0 && shown.length === 0 && <p className="transfer-none">{t("transfer.transferPanel.noneForFilter")}</p>}
        {shown.map((task) => <TaskView key={task.key} node={task} view={view} />)}
      </div>
      <footer className="transfer-panel-footer">
        <button type="button" className="button" disabled={rows.length === 0} onClick={() => setClearing(true)}>
          {t("transfer.transferPanel.clearHistoryButton")}
        </button>
        <button
          type="button"
          className="button button-danger"
          disabled={summary.active === 0}
          data-tip={summary.active === 0 ? t("transfer.transferPanel.nothingToCancel") : undefined}
          onClick={cancelAll}
        >
          {t("transfer.transferPanel.cancelAll")}
        </button>
      </footer>
      {menu && (
        <ContextMenu
          label={t("transfer.transferPanel.menuLabel")}
          at={menu}
          onClose={() => setMenu(null)}
          entries={menuEntries(chosen, shown.find((x) => x.key === menu.task), { t, api, onGoRemote, cancelRows, removeRows, retryRows, copyPaths })}
        />
      )}
      {clearing && (
        <ClearDialog
          doneCount={rows.filter((r) => r.state === "done").length}
          endedCount={rows.filter((r) => !isActive(r)).length}
          onCancel={() => setClearing(false)}
          onClear={(doneOnly) => void clear(doneOnly)}
        />
      )}
    </section>
  );
}

interface MenuContext {
  readonly t: Translate;
  readonly api: TransferApi;
  readonly onGoRemote: ((path: string) => void) | undefined;
  readonly cancelRows: (rows: readonly Row[]) => void;
  readonly removeRows: (rows: readonly Row[]) => void;
  readonly retryRows: (rows: readonly Row[]) => void;
  readonly copyPaths: (rows: readonly Row[]) => void;
}

function menuEntries(chosen: readonly Row[], task: TaskNode | undefined, c: MenuContext): MenuEntry[] {
  const { t, api } = c;
  const active = chosen.filter(isActive);
  const taskActive = task ? task.rows.filter(isActive) : [];
  const one = chosen.length === 1 ? chosen[0]! : undefined;
  return [
    { label: t("transfer.transferTree.cancelSelected", { count: chosen.length }), disabled: active.length === 0, run: () => c.cancelRows(chosen) },
    { label: t("transfer.transferTree.cancelTask", { count: taskActive.length }), disabled: taskActive.length === 0, run: () => c.cancelRows(taskActive) },
    {
      label: t("transfer.transferTree.menuPause"), separatorBefore: true, disabled: !active.some((r) => !r.paused),
      run: () => active.filter((r) => !r.paused).forEach((r) => api.transfers.pause(r.id)),
    },
    {
      label: t("transfer.transferTree.menuResume"), disabled: !active.some((r) => r.paused),
      run: () => active.filter((r) => r.paused).forEach((r) => api.transfers.resume(r.id)),
    },
    {
      label: t("common.action.retry"),
      disabled: !chosen.some((r) => (r.state === "error" || r.state === "cancelled") && r.direction !== "relay"),
      run: () => c.retryRows(chosen),
    },
    {
      label: t("transfer.transferTree.menuOpenLocal"), separatorBefore: true,
      disabled: !one || one.direction === "relay" || !one.localPath,
      run: () => one && void api.local.open(parentOf(one.localPath)).catch(() => undefined),
    },
    {
      label: t("transfer.transferTree.menuGoRemote"), disabled: !c.onGoRemote || !one,
      run: () => one && c.onGoRemote?.(parentOf(one.remotePath)),
    },
    {
      label: t("transfer.transferTree.menuCopyPath"), disabled: chosen.length === 0,
      run: () => c.copyPaths(chosen),
    },
    { label: t("transfer.transferTree.menuRemove"), separatorBefore: true, disabled: !chosen.some((r) => !isActive(r)), run: () => c.removeRows(chosen) },
  ];
}

interface NodeView {
  readonly t: Translate;
  readonly api: TransferApi;
  readonly live: ReadonlyMap<string, TransferJob>;
  readonly selection: Selection;
  readonly expansion: Expansion;
  readonly select: (key: string, e: MouseEvent) => void;
  readonly openMenu: (key: string, task: string, e: MouseEvent) => void;
  readonly toggle: (key: string, active: boolean) => void;
  readonly cancelRows: (rows: readonly Row[]) => void;
  readonly retryRows: (rows: readonly Row[]) => void;
}

function Progress({ label, percent, tone }: { label: string; percent: number; tone: "danger" | "accent" | "success" }) {
  return (
    <span role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent} className={`transfer-bar transfer-bar-${tone}`}>
      <span style={{ width: `${percent}%` }} />
    </span>
  );
}

function ExpandButton({ open, onClick, t }: { open: boolean; onClick: () => void; t: Translate }) {
  return (
    <button
      type="button"
      className="transfer-expand"
      aria-label={t(open ? "transfer.transferPanel.collapseRow" : "transfer.transferPanel.expandRow")}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {open ? "▾" : "▸"}
    </button>
  );
}

function TaskView({ node, view }: { node: TaskNode; view: NodeView }) {
  const { t } = view;
  const open = isOpen(node.key, node.active, view.expansion);
  const when = node.legacy ? t("transfer.transferPanel.legacyRecord") : shortTime(node.requestedAt);
  const direction = t(DIRECTION_KEYS[node.direction]);
  const description = node.legacy ? node.serverName : t("transfer.transferPanel.dirWithCount", { direction, count: node.rows.length });
  const tone = node.counts.error > 0 ? "danger" : node.active ? "accent" : "success";
  return (
    <div
      role="treeitem"
      aria-level={1}
      aria-expanded={open}
      aria-selected={view.selection.keys.has(node.key)}
      aria-label={t("transfer.transferPanel.taskLabel", { when, description })}
      className="transfer-node transfer-task"
    >
      <div className="transfer-line" onClick={(e) => view.select(node.key, e)} onContextMenu={(e) => view.openMenu(node.key, node.key, e)}>
        <ExpandButton open={open} onClick={() => view.toggle(node.key, node.active)} t={t} />
        <span className="transfer-direction" data-tip={direction} aria-label={direction}>{DIRECTION_ICONS[node.direction]}</span>
        <span className="transfer-when" data-tip={node.legacy ? undefined : fmtLocaleDateTime(node.requestedAt)}>{when}</span>
        <span className="transfer-description">{description}</span>
        {!node.legacy && <span className="transfer-route" data-tip={`${visibleName(node.from)} → ${visibleName(node.to)}`}>{visibleName(node.from)} → {visibleName(node.to)}</span>}
        <Progress label={t("transfer.transferPanel.taskProgress")} percent={node.percent} tone={tone} />
        <span className="transfer-percent">{node.percent}%</span>
        <span className="transfer-summary">{taskSummary(node, t)}</span>
      </div>
      {open && <div role="group">{node.children.map((child) => <NodeItem key={child.key} node={child} task={node} level={2} view={view} />)}</div>}
    </div>
  );
}

function NodeItem({ node, task, level, view }: { node: TreeNode; task: TaskNode; level: number; view: NodeView }) {
  return node.kind === "folder"
    ? <FolderView node={node} task={task} level={level} view={view} />
    : <FileView node={node} task={task} level={level} view={view} />;
}

function FolderView({ node, task, level, view }: { node: FolderNode; task: TaskNode; level: number; view: NodeView }) {
  const { t } = view;
  const open = isOpen(node.key, task.active, view.expansion);
  return (
    <div role="treeitem" aria-level={level} aria-expanded={open} aria-selected={view.selection.keys.has(node.key)} className="transfer-node">
      <div
        className="transfer-line"
        style={{ paddingLeft: 16 * (level - 1) }}
        onClick={(e) => view.select(node.key, e)}
        onContextMenu={(e) => view.openMenu(node.key, task.key, e)}
      >
        <ExpandButton open={open} onClick={() => view.toggle(node.key, task.active)} t={t} />
        <span className="transfer-folder-icon" aria-hidden="true">▤</span>
        <span className="transfer-name" data-tip={visibleName(node.name)}>{visibleName(node.name)}</span>
        <span className="transfer-summary">
          {t("transfer.transferPanel.folderSummary", { count: node.rows.length, percent: folderPercent(node.rows) })}
        </span>
      </div>
      {open && <div role="group">{node.children.map((child) => <NodeItem key={child.key} node={child} task={task} level={level + 1} view={view} />)}</div>}
    </div>
  );
}

function FileView({ node, task, level, view }: { node: FileNode; task: TaskNode; level: number; view: NodeView }) {
  const { t, api } = view;
  const row = node.row;
  const name = visibleName(node.name);
  const percent = rowPercent(row);
  const state = stateText(row, t);
  const left = remainingSeconds(row);
  const retried = retriedLabel(row, view.live, t);
  const moving = row.state === "running" && !row.paused && row.speed !== undefined && row.speed > 0;
  const path = visibleName(row.direction === "relay"
    ? `${row.sourceServerName ?? ""}:${row.sourcePath ?? ""} → ${row.serverName}:${row.remotePath}`
    : `${row.localPath} ↔ ${row.remotePath}`);
  const tooltip = [path, row.finishedAt !== undefined ? `${fmtDate(row.finishedAt)} ${fmtClock(row.finishedAt, true)}` : "", row.error ?? ""]
    .filter((s) => s !== "").join("\n");
  const tone = row.state === "error" ? "danger" : row.state === "done" ? "success" : "accent";
  return (
    <div role="treeitem" aria-level={level} aria-selected={view.selection.keys.has(node.key)} className={`transfer-node transfer-file transfer-${row.state}`}>
      <div
        className="transfer-line"
        data-tip={tooltip}
        style={{ paddingLeft: 16 * (level - 1) }}
        onClick={(e) => view.select(node.key, e)}
        onContextMenu={(e) => view.openMenu(node.key, task.key, e)}
      >
        <span className={`transfer-state-icon${row.state === "running" ? " transfer-spinner" : ""}`} role="img" aria-label={state}>{STATE_ICONS[row.state]}</span>
        <span className="transfer-name" data-tip={visibleName(node.name)}>{visibleName(node.name)}</span>
        {(row.state === "error" || row.state === "skipped") && row.error && <span className="transfer-error">{row.error}</span>}
        {retried && <span className="transfer-retried">{retried}</span>}
        {isIncomplete(row) && (
          <span className="transfer-incomplete">
            {t("transfer.transferPanel.incomplete", { done: fmtBytes(row.transferred), size: fmtBytes(row.size) })}
          </span>
        )}
        <Progress label={t("transfer.transferPanel.fileProgress", { name })} percent={percent} tone={tone} />
        <span className="transfer-percent">{percent}%</span>
        <span className="transfer-bytes">{fmtBytes(row.transferred)} / {fmtBytes(row.size)}</span>
        {moving && <span className="transfer-speed">{fmtRate(row.speed!)}{left !== null ? ` · ${fmtDuration(left, "eta")}` : ""}</span>}
        <span className="transfer-state">{state}</span>
        {isActive(row) && !row.planning && (
          row.paused
            ? <RowButton label={t("transfer.transferPanel.resumeFile", { name })} text="▶" onClick={() => api.transfers.resume(row.id)} />
            : <RowButton label={t("transfer.transferPanel.pauseFile", { name })} text="❚❚" onClick={() => api.transfers.pause(row.id)} />
        )}
        {isActive(row) && <RowButton label={t("transfer.transferPanel.cancelFile", { name })} text="✕" onClick={() => view.cancelRows([row])} />}
        {retryAllowed(row) && (
          <RowButton
            label={t(isIncomplete(row) ? "transfer.transferPanel.continueFile" : "transfer.transferPanel.retryFile", { name })}
            text="↻"
            onClick={() => view.retryRows([row])}
          />
        )}
      </div>
    </div>
  );
}

function RowButton({ label, text, onClick }: { label: string; text: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className="transfer-row-button"
      aria-label={label}
      data-tip={label}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
    >
      {text}
    </button>
  );
}

function ClearDialog(props: { doneCount: number; endedCount: number; onCancel: () => void; onClear: (doneOnly: boolean) => void }) {
  const { t } = useI18n();
  const [doneOnly, setDoneOnly] = useState(true);
  return (
    <Dialog
      title={t("transfer.transferPanel.clearDialogTitle")}
      onClose={props.onCancel}
      buttons={[
        { id: "cancel", label: t("common.action.cancel") },
        { id: "clear", label: t("common.action.clear"), style: "danger" },
      ]}
      onButton={(id) => (id === "clear" ? props.onClear(doneOnly) : props.onCancel())}
    >
      <label className="transfer-choice">
        <input type="radio" name="transfer-clear" checked={doneOnly} onChange={() => setDoneOnly(true)} />
        {t("transfer.transferPanel.clearDoneOnly", { count: props.doneCount })}
      </label>
      <label className="transfer-choice">
        <input type="radio" name="transfer-clear" checked={!doneOnly} onChange={() => setDoneOnly(false)} />
        {t("transfer.transferPanel.clearAll", { count: props.endedCount })}
      </label>
      <p className="transfer-fine">{t("transfer.transferPanel.clearNote")}</p>
    </Dialog>
  );
}

/** The SFTP view's collapsible drawer around the panel. */
export function TransferDrawer(props: TransferPanelProps) {
  const { t } = useI18n();
  const [open, setOpen] = useState(true);
  const summary = liveSummary(props.jobs);
  return (
    <section role="region" aria-label={t("transfer.transferPanel.regionLabel")} className={`transfer-drawer${open ? " open" : ""}`}>
      <div className="transfer-drawer-bar">
        <button
          type="button"
          className="transfer-expand"
          aria-expanded={open}
          aria-label={t(open ? "transfer.transferPanel.drawerCollapse" : "transfer.transferPanel.drawerExpand")}
          onClick={() => setOpen((o) => !o)}
        >
          {open ? "▾" : "▸"}
        </button>
        <span>
          {summary.active > 0
            ? t("transfer.transferPanel.drawerSummary", { count: summary.active, percent: summary.percent })
            : t("transfer.transferPanel.drawerList")}
        </span>
      </div>
      {open && <TransferPanel {...props} listHeight={props.listHeight ?? 220} />}
    </section>
  );
}
