import { useLayoutEffect, useMemo, useRef } from "react";
import { lineMarks, splitLines, type DiffRow } from "./lineDiff";
import { ROW_HEIGHT, type Texts } from "./model";
import type { SideKey } from "./DiffRows";
import "./diff.css";

/** Both texts in plain text boxes with marked line numbers; scrolling one can move the other. */
export function FullEdit({ texts, writable, rows, syncScroll, startLine, onTopLine, onType }: {
  readonly texts: Texts;
  readonly writable: { readonly l: boolean; readonly r: boolean };
  readonly rows: readonly DiffRow[] | null;
  readonly syncScroll: boolean;
  readonly startLine: number | null;
  readonly onTopLine: (line: number) => void;
  readonly onType: (side: SideKey, text: string) => void;
}) {
  const boxes = { l: useRef<HTMLTextAreaElement>(null), r: useRef<HTMLTextAreaElement>(null) };
  const gutters = { l: useRef<HTMLDivElement>(null), r: useRef<HTMLDivElement>(null) };
  const echo = useRef<{ l: number | null; r: number | null }>({ l: null, r: null });
  const marks = useMemo(() => (rows ? { l: lineMarks(rows, "left"), r: lineMarks(rows, "right") } : null), [rows]);
  const counts = { l: Math.max(1, splitLines(texts.l).length), r: Math.max(1, splitLines(texts.r).length) };

  useLayoutEffect(() => {
    const top = Math.max(0, ((startLine ?? 1) - 1) * ROW_HEIGHT);
    for (const s of ["l", "r"] as const) {
      if (boxes[s].current) boxes[s].current.scrollTop = top;
      if (gutters[s].current) gutters[s].current.scrollTop = top;
    }
  }, []);

  const scrolled = (side: SideKey) => {
    const box = boxes[side].current;
    if (!box) return;
    gutters[side].current!.scrollTop = box.scrollTop;
    if (side === "l") onTopLine(Math.floor(box.scrollTop / ROW_HEIGHT) + 1);
    if (echo.current[side] === box.scrollTop) {
      echo.current[side] = null;
      return;
    }
    const other: SideKey = side === "l" ? "r" : "l";
    const target = boxes[other].current;
    if (!syncScroll || !target) return;
    const next = Math.min(box.scrollTop, Math.max(0, target.scrollHeight - target.clientHeight));
    if (target.scrollTop === next) return;
    echo.current[other] = next;
    target.scrollTop = next;
  };

  const column = (side: SideKey) => (
    <div className="diff-edit-column">
      <div className="diff-gutter" ref={gutters[side]} aria-hidden="true">
        {Array.from({ length: counts[side] }, (_, i) => (
          <div key={i} className={`diff-gutter-line${marks?.[side].get(i + 1) ? ` diff-${marks[side].get(i + 1)}` : ""}`}>{i + 1}</div>
        ))}
      </div>
      <textarea
        ref={boxes[side]}
        wrap="off"
        spellCheck={false}
        readOnly={!writable[side]}
        value={texts[side]}
        onScroll={() => scrolled(side)}
        onChange={(e) => onType(side, e.target.value)}
      />
    </div>
  );

  return <div className="diff-edit">{column("l")}{column("r")}</div>;
}
