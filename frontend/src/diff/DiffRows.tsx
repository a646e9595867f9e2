import { forwardRef, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { useI18n } from "../i18n";
import { blockText, inlineSegments, type DiffRow, type Hunk, type Segment } from "./lineDiff";
import { ROW_HEIGHT } from "./model";
import "./diff.css";

export const BLOCK_HEIGHT = 264;
const OVERSCAN = 10;
const CONTEXT_LINES = 3;

export type SideKey = "l" | "r";

export interface BlockEdit {
  readonly hunk: Hunk;
  readonly left: string;
  readonly right: string;
  readonly initialLeft: string;
  readonly initialRight: string;
}

export interface RowActions {
  readonly writable: { readonly l: boolean; readonly r: boolean };
  readonly names: { readonly l: string; readonly r: string };
  readonly hunkAt: ReadonlyMap<number, Hunk>;
  readonly revertAt: { readonly l: ReadonlyMap<number, Hunk>; readonly r: ReadonlyMap<number, Hunk> };
  apply(hunk: Hunk, direction: "toRight" | "toLeft"): void;
  toggleBlock(hunk: Hunk): void;
  revert(side: SideKey, hunk: Hunk): void;
}

function Segments({ segments }: { segments: readonly Segment[] }) {
  return <>{segments.map((s, i) => (s.changed ? <mark key={i}>{s.text}</mark> : <span key={i}>{s.text}</span>))}</>;
}

/** The side-by-side rows, windowed; an open block editor sits under its hunk and pushes later rows down. */
export const DiffRows = forwardRef<HTMLDivElement, {
  readonly rows: readonly DiffRow[];
  readonly ignoreSpace: boolean;
  readonly actions: RowActions;
  readonly block: BlockEdit | null;
  readonly blockEditor: ReactNode;
  readonly onScroll: (top: number) => void;
  readonly emptyText: string | null;
}>(function DiffRows({ rows, ignoreSpace, actions, block, blockEditor, onScroll, emptyText }, ref) {
  const { t } = useI18n();
  const [top, setTop] = useState(0);
  const [height, setHeight] = useState(600);
  const own = useRef<HTMLDivElement | null>(null);

  useLayoutEffect(() => {
    const el = own.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight || 600));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const blockAfter = block ? block.hunk.to - 1 : -1;
  const offset = (i: number) => i * ROW_HEIGHT + (block && i > blockAfter ? BLOCK_HEIGHT : 0);
  const total = rows.length * ROW_HEIGHT + (block ? BLOCK_HEIGHT : 0);
  const firstVisible = (() => {
    const plain = Math.floor(top / ROW_HEIGHT);
    return block && plain > blockAfter ? Math.max(blockAfter + 1, Math.floor((top - BLOCK_HEIGHT) / ROW_HEIGHT)) : plain;
  })();
  const first = Math.max(0, firstVisible - OVERSCAN);
  const last = Math.min(rows.length, firstVisible + Math.ceil(height / ROW_HEIGHT) + OVERSCAN);

  const numberCell = (row: DiffRow, i: number, side: SideKey) => {
    const revert = actions.revertAt[side].get(i);
    const no = side === "l" ? row.leftNo : row.rightNo;
    return (
      <span className="diff-no">
        {revert && (
          <button type="button" className="diff-revert" data-tip={t("sftp.fileDiffView.revertBlockTitle", { side: actions.names[side] })}
            aria-label={t("sftp.fileDiffView.revertBlockTitle", { side: actions.names[side] })} onClick={() => actions.revert(side, revert)}>↶</button>
        )}
        {no ?? ""}
      </span>
    );
  };

  return (
    <div className="diff-rows" role="table" ref={(el) => {
      own.current = el;
      if (typeof ref === "function") ref(el);
      else if (ref) ref.current = el;
    }} onScroll={(e) => {
      setTop(e.currentTarget.scrollTop);
      onScroll(e.currentTarget.scrollTop);
    }}>
      {emptyText !== null ? <div className="empty-state">{emptyText}</div> : (
        <div style={{ height: total, position: "relative" }}>
          {rows.slice(first, last).map((row, n) => {
            const i = first + n;
            const hunk = actions.hunkAt.get(i);
            const inline = row.kind === "change" ? inlineSegments(row.left ?? "", row.right ?? "", ignoreSpace) : null;
            return (
              <div key={i} role="row" data-kind={row.kind} className={`diff-row diff-${row.kind}`} style={{ top: offset(i), height: ROW_HEIGHT }}>
                {numberCell(row, i, "l")}
                <span className="diff-text diff-text-l" data-tip={row.left}>{inline ? <Segments segments={inline.left} /> : row.left}</span>
                <span className="diff-actions">
                  {hunk && actions.writable.r && (
                    <button type="button" data-tip={t("sftp.fileDiffView.applyRightTitle")} aria-label={t("sftp.fileDiffView.applyRightTitle")}
                      onClick={() => actions.apply(hunk, "toRight")}>→</button>
                  )}
                  {hunk && actions.writable.l && (
                    <button type="button" data-tip={t("sftp.fileDiffView.applyLeftTitle")} aria-label={t("sftp.fileDiffView.applyLeftTitle")}
                      onClick={() => actions.apply(hunk, "toLeft")}>←</button>
                  )}
                  {hunk && (actions.writable.l || actions.writable.r) && (
                    <button type="button" data-tip={t("sftp.fileDiffView.editBlock")} aria-label={t("sftp.fileDiffView.editBlock")}
                      aria-pressed={block?.hunk.from === hunk.from} onClick={() => actions.toggleBlock(hunk)}>✎</button>
                  )}
                </span>
                {numberCell(row, i, "r")}
                <span className="diff-text diff-text-r" data-tip={row.right}>{inline ? <Segments segments={inline.right} /> : row.right}</span>
              </div>
            );
          })}
          {block && (
            <div className="diff-block" style={{ top: offset(blockAfter) + ROW_HEIGHT, height: BLOCK_HEIGHT }}>{blockEditor}</div>
          )}
        </div>
      )}
    </div>
  );
});

/** Lines of a block for its text box, with the read-only context around it. */
export function BlockEditor({ block, lines, writable, names, onChange, onApply, onCancel }: {
  readonly block: BlockEdit;
  readonly lines: { readonly l: readonly string[]; readonly r: readonly string[] };
  readonly writable: { readonly l: boolean; readonly r: boolean };
  readonly names: { readonly l: string; readonly r: string };
  readonly onChange: (side: SideKey, text: string) => void;
  readonly onApply: () => void;
  readonly onCancel: () => void;
}) {
  const { t } = useI18n();
  const focusLeft = writable.l;
  const changed = block.left !== block.initialLeft || block.right !== block.initialRight;
  const keys = (e: KeyboardEvent) => {
    if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      if (changed) onApply();
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onCancel();
    }
  };
  const column = (side: SideKey) => {
    const range = side === "l" ? block.hunk.left : block.hunk.right;
    const all = lines[side];
    const rangeText = range[1] - range[0] === 0 ? t("sftp.fileDiffView.noLines")
      : range[1] - range[0] === 1 ? t("sftp.fileDiffView.lineOne", { line: range[0] + 1 })
        : t("sftp.fileDiffView.lineRange", { from: range[0] + 1, to: range[1] });
    return (
      <div className="diff-block-column">
        <div className="diff-block-head">
          {names[side]} · {rangeText}{!writable[side] && ` ${t("sftp.fileDiffView.readOnlySuffix")}`}
        </div>
        <pre className="diff-context">{blockText(all.slice(Math.max(0, range[0] - CONTEXT_LINES), range[0]))}</pre>
        <textarea
          wrap="off" spellCheck={false} readOnly={!writable[side]} autoFocus={side === "l" ? focusLeft : !focusLeft}
          value={side === "l" ? block.left : block.right}
          onChange={(e) => onChange(side, e.target.value)}
        />
        <pre className="diff-context">{blockText(all.slice(range[1], range[1] + CONTEXT_LINES))}</pre>
      </div>
    );
  };
  return (
    <div className="diff-block-editor" onKeyDown={keys}>
      <div className="diff-block-columns">
        {column("l")}
        {column("r")}
      </div>
      <div className="diff-block-buttons">
        <span className="muted">{t("sftp.fileDiffView.blockEditKeys")}</span>
        <button type="button" onClick={onCancel}>{t("common.action.cancel")}</button>
        <button type="button" className="button-primary" disabled={!changed} onClick={onApply}>{t("common.action.apply")}</button>
      </div>
    </div>
  );
}
