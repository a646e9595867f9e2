import { useMemo, useState, type KeyboardEvent } from "react";
import { fmtAgo, fmtBytes, fmtDateTime } from "../format";
import { useI18n } from "../i18n";
import { ContextMenu, type MenuEntry } from "../ui/ContextMenu";
import { useBoxHeight } from "../ui/useBoxHeight";
import { categoryInfo, categoryOf, isSelectable, type CompareItem, type EntryMeta } from "./model";
import "./compare.css";

const ROW = 28;
const OVERSCAN = 10;

type Column = "status" | "path" | "leftSize" | "leftModified" | "rightSize" | "rightModified";
type Sort = { readonly column: Column; readonly descending: boolean } | null;

const size = (m: EntryMeta | undefined) => m?.size ?? -1;
const mtime = (m: EntryMeta | undefined) => m?.mtime ?? 0;

const ICON_GLYPH: Readonly<Record<string, string>> = {
  "chevron-left": "‹", "chevron-right": "›", "arrow-left-right": "⇄", clock: "◷", "file-diff": "≠", "help-circle": "?",
  "alert-triangle": "⚠", check: "✓",
};

/** The rows of a comparison: windowed, sortable by column, in the result's order until a column is picked. */
export function ResultTable({ items, emptyText, selection, onSelect, onActivate, menuFor }: {
  readonly items: readonly CompareItem[];
  readonly emptyText: string;
  readonly selection: ReadonlySet<string>;
  readonly onSelect: (relPath: string, on: boolean) => void;
  readonly onActivate: (item: CompareItem) => void;
  readonly menuFor: (item: CompareItem) => readonly MenuEntry[];
}) {
  const { t } = useI18n();
  const [sort, setSort] = useState<Sort>(null);
  const [menu, setMenu] = useState<{ item: CompareItem; x: number; y: number } | null>(null);
  const [scroll, setScroll] = useState(0);
  const [body, height] = useBoxHeight<HTMLDivElement>();

  const sorted = useMemo(() => {
    if (!sort) return items;
    const key = (i: CompareItem): string | number => {
      switch (sort.column) {
        case "status": return t(categoryInfo(categoryOf(i)).labelKey);
        case "path": return i.relPath;
        case "leftSize": return size(i.left);
        case "leftModified": return mtime(i.left);
        case "rightSize": return size(i.right);
        case "rightModified": return mtime(i.right);
      }
    };
    const list = [...items].sort((a, b) => {
      const x = key(a);
      const y = key(b);
      return typeof x === "number" && typeof y === "number" ? x - y : String(x).localeCompare(String(y));
    });
    return sort.descending ? list.reverse() : list;
  }, [items, sort, t]);

  const header = (column: Column | null, labelKey: string, className: string) => (
    <div role="columnheader" className={`fc-cell ${className}`}
      aria-sort={column && sort?.column === column ? (sort.descending ? "descending" : "ascending") : undefined}>
      {column ? (
        <button type="button" className="fc-sort" onClick={() => setSort((s) => ({ column, descending: s?.column === column ? !s.descending : false }))}>
          {t(labelKey)}
        </button>
      ) : t(labelKey)}
    </div>
  );

  const first = Math.max(0, Math.floor(scroll / ROW) - OVERSCAN);
  const last = Math.min(sorted.length, Math.ceil((scroll + height) / ROW) + OVERSCAN);
  const now = Date.now();
  const timeCell = (m: EntryMeta | undefined) => (m?.mtime != null ? <span data-tip={fmtDateTime(m.mtime, true)}>{fmtAgo(m.mtime, now, "round")}</span> : null);
  const sizeCell = (m: EntryMeta | undefined) => (m && m.kind !== "dir" ? fmtBytes(m.size) : "");

  return (
    <div className="fc-table" role="table" aria-rowcount={sorted.length + 1}>
      <div className="fc-row fc-head" role="row">
        {header(null, "sftp.compareView.columnSelect", "col-select")}
        {header("status", "sftp.compareView.columnStatus", "col-status")}
        {header("path", "sftp.compareView.columnPath", "col-path")}
        {header("leftSize", "sftp.compareView.columnLeftSize", "col-size")}
        {header("leftModified", "sftp.compareView.columnLeftModified", "col-time")}
        {header("rightSize", "sftp.compareView.columnRightSize", "col-size")}
        {header("rightModified", "sftp.compareView.columnRightModified", "col-time")}
      </div>
      <div className="fc-body" ref={body} onScroll={(e) => setScroll(e.currentTarget.scrollTop)}>
        {sorted.length === 0 ? <div className="empty-state">{emptyText}</div> : (
          <div style={{ height: sorted.length * ROW, position: "relative" }}>
            {sorted.slice(first, last).map((item, n) => {
              const info = categoryInfo(categoryOf(item));
              const selectable = isSelectable(item);
              const selected = selection.has(item.relPath);
              const kind = (item.left ?? item.right)?.kind;
              const cut = item.relPath.lastIndexOf("/") + 1;
              const activate = () => onActivate(item);
              return (
                <div key={item.relPath} role="row" tabIndex={0} data-path={item.relPath} data-status={item.status} aria-selected={selected}
                  className={`fc-row tone-${info.tone}${selected ? " fc-selected" : ""}`}
                  style={{ position: "absolute", top: (first + n) * ROW, height: ROW, left: 0, right: 0 }}
                  onDoubleClick={activate}
                  onKeyDown={(e: KeyboardEvent) => {
                    if (e.key === "Enter" && e.target === e.currentTarget) activate();
                  }}
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setMenu({ item, x: e.clientX, y: e.clientY });
                  }}>
                  <div role="cell" className="fc-cell col-select">
                    <input type="checkbox" disabled={!selectable} checked={selected} aria-label={t("sftp.compareView.selectRow", { path: item.relPath })}
                      onChange={(e) => onSelect(item.relPath, e.target.checked)} />
                  </div>
                  <div role="cell" className="fc-cell col-status"
                    data-tip={item.newer ? t(item.newer === "left" ? "sftp.compareView.leftNewer" : "sftp.compareView.rightNewer") : undefined}>
                    <span className="fc-icon" data-icon={info.icon} aria-hidden="true">{ICON_GLYPH[info.icon]}</span>
                    {t(info.labelKey)}
                    {info.id === "newer" && item.newer && ` (${t(item.newer === "left" ? "sftp.compareView.sideLeft" : "sftp.compareView.sideRight")})`}
                  </div>
                  <div role="cell" className="fc-cell col-path">
                    <span className="fc-icon" aria-hidden="true">{kind === "dir" ? "▸" : kind === "link" ? "↪" : "·"}</span>
                    <span className="muted">{item.relPath.slice(0, cut)}</span>
                    <span>{item.relPath.slice(cut)}</span>
                    {item.caseNames && (
                      <span className="fc-case" data-tip={t("sftp.compareView.caseOnlyTitle")}>
                        {t("sftp.compareView.caseNote", { left: item.caseNames.left, right: item.caseNames.right })}
                      </span>
                    )}
                  </div>
                  <div role="cell" className="fc-cell col-size">{sizeCell(item.left)}</div>
                  <div role="cell" className="fc-cell col-time">{timeCell(item.left)}</div>
                  <div role="cell" className="fc-cell col-size">{sizeCell(item.right)}</div>
                  <div role="cell" className="fc-cell col-time">{timeCell(item.right)}</div>
                </div>
              );
            })}
          </div>
        )}
      </div>
      {menu && (
        <ContextMenu entries={menuFor(menu.item)} at={{ x: menu.x, y: menu.y }} onClose={() => setMenu(null)} label={t("sftp.compareView.rowMenuLabel")} />
      )}
    </div>
  );
}
