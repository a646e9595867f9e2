import type { PointerEvent as ReactPointerEvent } from "react";

/**
 * Follows a splitter drag across `box`: `onMove` hears where the pointer is as
 * a share of the box along `axis` (0 at its left or top edge, 1 at the other),
 * `onEnd` the release.
 */
export function followSplitDrag(e: ReactPointerEvent, box: HTMLElement, axis: "x" | "y", onMove: (share: number) => void, onEnd: () => void) {
  e.preventDefault();
  const move = (ev: PointerEvent) => {
    const r = box.getBoundingClientRect();
    onMove(axis === "x" ? (ev.clientX - r.left) / r.width : (ev.clientY - r.top) / r.height);
  };
  const up = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
    onEnd();
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
}
