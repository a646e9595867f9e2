import { useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { useBoxHeight } from "./useBoxHeight";
import "./dataTable.css";

export interface DataColumn<T> {
  readonly id: string;
  readonly label: string;
  /** Starting width in pixels; the column with `grow` takes the rest of the row. */
  readonly width: number;
  readonly grow?: boolean;
  /** Ascending order; a column without it cannot be sorted. */
  readonly compare?: (a: T, b: T) => number;
  /** When set, descending order is this instead of the reversed ascending order. */
  readonly compareDescending?: (a: T, b: T) => number;
  readonly cell: (row: T) => ReactNode;
  readonly title?: (row: T) => string | undefined;
}

interface Sort {
  readonly column: string;
  readonly descending: boolean;
}

const OVERSCAN = 10;
const MIN_WIDTH = 40;
const COLLAPSED = 24;

/**
 * Rows in columns that sort, resize and collapse, with one selected row.
 * Only the rows in view (and a few around them) are rendered.
 */
export function DataTable<T>({ rows, columns, rowKey, selected, onSelect, onMenu, emptyText, label, rowHeight = 28, rowClass }: {
  readonly rows: readonly T[];
  readonly columns: readonly DataColumn<T>[];
  readonly rowKey: (row: T) => string;
  readonly selected: string | null;
  readonly onSelect: (row: T) => void;
  readonly onMenu?: (row: T, at: { x: number; y: number }) => void;
  readonly emptyText: string;
  readonly label: string;
  readonly rowHeight?: number;
  readonly rowClass?: (row: T) => string;
}) {
  const { t } = useI18n();
  const [sort, setSort] = useState<Sort | null>(null);
  const [widths, setWidths] = useState<Readonly<Record<string, number>>>({});
  const [collapsed, setCollapsed] = useState<ReadonlySet<string>>(new Set());
  const [scroll, setScroll] = useState(0);
  const [body, height] = useBoxHeight<HTMLDivElement>();
  const head = useRef<HTMLDivElement>(null);

  // A column starts at least as wide as its heading, in whichever language: headings are never cut.
  const labels = columns.map((c) => c.label).join("\n");
  useLayoutEffect(() => {
    const fits: Record<string, number> = {};
    for (const cell of head.current?.querySelectorAll<HTMLElement>("[role=columnheader]") ?? []) {
      const text = cell.querySelector<HTMLElement>(".dt-sort, .dt-label");
      const id = cell.dataset.column;
      if (!text || !id) continue;
      const missing = text.scrollWidth - text.clientWidth;
      if (missing > 0) fits[id] = cell.offsetWidth + missing;
    }
    if (Object.keys(fits).length === 0) return;
    setWidths((w) => {
      const next = { ...w };
      for (const [id, fit] of Object.entries(fits)) next[id] = Math.max(next[id] ?? 0, fit);
      return next;
    });
  }, [labels, sort]);

  const sorted = useMemo(() => {
    const column = sort && columns.find((c) => c.id === sort.column);
    if (!sort || !column?.compare) return rows;
    if (sort.descending && column.compareDescending) return [...rows].sort(column.compareDescending);
    const list = [...rows].sort(column.compare);
    return sort.descending ? list.reverse() : list;
  }, [rows, sort, columns]);

  const widthOf = (c: DataColumn<T>) => (collapsed.has(c.id) ? COLLAPSED : widths[c.id] ?? c.width);
  const style = (c: DataColumn<T>) =>
    c.grow && !collapsed.has(c.id) ? { flex: "1 1 auto", minWidth: widthOf(c) } : { flex: "none", width: widthOf(c) };

  const startResize = (c: DataColumn<T>, e: PointerEvent<HTMLSpanElement>) => {
    e.preventDefault();
    const startX = e.clientX;
    const start = widthOf(c);
    const move = (ev: globalThis.PointerEvent) => setWidths((w) => ({ ...w, [c.id]: Math.max(MIN_WIDTH, start + ev.clientX - startX) }));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const toggle = (id: string) => setCollapsed((s) => {
    const next = new Set(s);
    if (!next.delete(id)) next.add(id);
    return next;
  });

  const first = Math.max(0, Math.floor(scroll / rowHeight) - OVERSCAN);
  const last = Math.min(sorted.length, Math.ceil((scroll + height) / rowHeight) + OVERSCAN);

  return (
    <div className="data-table" role="table" aria-label={label} aria-rowcount={sorted.length + 1}>
      <div ref={head} className="dt-row dt-head" role="row">
        {columns.map((c) => {
          const folded = collapsed.has(c.id);
          return (
            <div key={c.id} role="columnheader" className="dt-cell" style={style(c)} data-column={c.id}
              aria-sort={sort?.column === c.id ? (sort.descending ? "descending" : "ascending") : undefined}>
              {!folded && (c.compare ? (
                <button type="button" className="dt-sort"
                  onClick={() => setSort((s) => ({ column: c.id, descending: s?.column === c.id ? !s.descending : false }))}>
                  {c.label}{sort?.column === c.id ? (sort.descending ? " ▾" : " ▴") : ""}
                </button>
              ) : <span className="dt-label">{c.label}</span>)}
              <button type="button" className="dt-fold" aria-expanded={!folded}
                data-tip={t(folded ? "common.dataTable.expandColumn" : "common.dataTable.collapseColumn", { column: c.label })}
                aria-label={t(folded ? "common.dataTable.expandColumn" : "common.dataTable.collapseColumn", { column: c.label })}
                onClick={() => toggle(c.id)}>{folded ? "›" : "‹"}</button>
              {!folded && <span className="dt-resize" aria-hidden="true" onPointerDown={(e) => startResize(c, e)} />}
            </div>
          );
        })}
      </div>
      <div className="dt-body" ref={body} onScroll={(e) => setScroll(e.currentTarget.scrollTop)}>
        {sorted.length === 0 ? <div className="empty-state">{emptyText}</div> : (
          <div style={{ height: sorted.length * rowHeight, position: "relative" }}>
            {sorted.slice(first, last).map((row, n) => {
              const key = rowKey(row);
              const isSelected = key === selected;
              return (
                <div key={key} role="row" tabIndex={0} aria-selected={isSelected} data-key={key}
                  className={`dt-row${isSelected ? " dt-selected" : ""}${rowClass ? ` ${rowClass(row)}` : ""}`}
                  style={{ position: "absolute", top: (first + n) * rowHeight, height: rowHeight, left: 0, right: 0 }}
                  onClick={(e) => {
                    if ((e.target as HTMLElement).closest("button, input, a")) return;
                    onSelect(row);
                  }}
                  onKeyDown={(e: KeyboardEvent) => {
                    if ((e.key === "Enter" || e.key === " ") && e.target === e.currentTarget) {
                      e.preventDefault();
                      onSelect(row);
                    }
                  }}
                  onContextMenu={onMenu ? (e) => {
                    e.preventDefault();
                    onMenu(row, { x: e.clientX, y: e.clientY });
                  } : undefined}>
                  {columns.map((c) => (
                    <div key={c.id} role="cell" className="dt-cell" style={style(c)} data-column={c.id}
                      data-tip={collapsed.has(c.id) ? undefined : c.title?.(row)}>
                      {collapsed.has(c.id) ? null : c.cell(row)}
                    </div>
                  ))}
                </div>
              );
            })}
          </div>
        )}
      </div>
    </div>
  );
}
