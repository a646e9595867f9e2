/*
 * A command's output box: the text in pieces the web view leaves unlaid and
 * unpainted out of sight (each with an estimate of its height), copied as the
 * one text it is, and keeping its newest line in sight as the output grows
 * unless the user scrolled up.
 */
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent } from "react";
import { cutPoints, PIECE_AT, rowsOf, textOffset } from "./outputCuts";
import "./agent.css";

interface Rows { chars: number; px: number }

/** Characters a row of `box` holds and a row's height, from a probe of a known length. */
function measureRows(box: HTMLElement): Rows {
  const probe = document.createElement("span");
  probe.className = "agent-output-probe";
  probe.setAttribute("aria-hidden", "true");
  probe.textContent = "0".repeat(PROBE_CHARS);
  box.appendChild(probe);
  const { width, height } = probe.getBoundingClientRect();
  probe.remove();
  const style = getComputedStyle(box);
  const inner = box.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
  const charPx = width / PROBE_CHARS;
  return { chars: charPx > 0 && inner > 0 ? Math.max(1, Math.floor(inner / charPx)) : 0, px: height };
}
const PROBE_CHARS = 100;

const Piece = memo(function Piece({ at, text, height }: { at: number; text: string; height: number }) {
  return <span className="agent-output-piece" {...{ [PIECE_AT]: at }} style={{ containIntrinsicBlockSize: `auto ${height}px` }}>{text}</span>;
});

export function OutputBox({ text }: { text: string }) {
  const box = useRef<HTMLPreElement>(null);
  const stick = useRef(true);
  // Where the box last put itself: a scroll that ends at or below it is its
  // own (the output may have grown since) or a move back down.
  const placed = useRef(0);
  const [rows, setRows] = useState<Rows | null>(null);
  const follow = () => {
    const el = box.current;
    if (!el || !stick.current) return;
    el.scrollTop = el.scrollHeight;
    placed.current = el.scrollTop;
  };

  // The row geometry before the first paint, and again whenever the box's
  // width changes (a scroll bar coming, the panel resized, a zoom).
  useLayoutEffect(() => {
    const el = box.current!;
    const measure = () => setRows((old) => {
      const now = measureRows(el);
      return old && old.chars === now.chars && old.px === now.px ? old : now;
    });
    measure();
    if (typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      measure();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const cuts = useMemo(() => (rows ? cutPoints(text, rows.chars) : []), [text, rows]);

  useLayoutEffect(follow, [text, cuts]);
  // A piece laid out for the first time may differ from its estimate: the
  // end moves, and the box follows it.
  const sizes = useRef<ResizeObserver | null>(null);
  useEffect(() => () => sizes.current?.disconnect(), []);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    sizes.current ??= new ResizeObserver(follow);
    for (const piece of el.children) sizes.current.observe(piece);
  }, [cuts]);

  const onCopy = (e: ClipboardEvent<HTMLPreElement>) => {
    // Each piece is a block: the web view's own copy would put a line break
    // at every cut. The selection is the text between its two ends.
    const selection = document.getSelection();
    if (!selection || selection.rangeCount === 0) return;
    const range = selection.getRangeAt(0);
    const from = textOffset(e.currentTarget, text.length, range.startContainer, range.startOffset);
    const to = textOffset(e.currentTarget, text.length, range.endContainer, range.endOffset);
    if (from === null || to === null || to <= from) return;
    e.clipboardData.setData("text/plain", text.slice(from, to));
    e.preventDefault();
  };

  const starts = [0, ...cuts];
  return (
    <pre ref={box} className="agent-output" onCopy={onCopy} onScroll={(e) => {
      const el = e.currentTarget;
      stick.current = el.scrollTop >= placed.current - 1 || el.scrollHeight - el.scrollTop - el.clientHeight <= 2;
    }}>
      {rows && starts.map((at, i) => {
        const piece = text.slice(at, starts[i + 1] ?? text.length);
        return <Piece key={at} at={at} text={piece} height={rowsOf(piece, rows.chars) * rows.px} />;
      })}
    </pre>
  );
}
