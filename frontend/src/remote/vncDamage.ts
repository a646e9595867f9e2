/*
 * The VNC library copies what an update changed from its hidden canvas to the
 * visible one as the bounding box of all the update's rectangles. Two small
 * changes far apart (a moving picture at the top, a typed character at the
 * bottom) then copy most of the screen, megabytes per update at 1920x1080,
 * which held every key back by several milliseconds. Here each rectangle is
 * copied on its own unless they cover most of the box anyway.
 */

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

interface Viewport {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The library's display object, as far as the copy needs it. */
export interface VncDisplay {
  _damage(x: number, y: number, w: number, h: number): void;
  flip(fromQueue?: boolean): void;
  _renderQ: unknown[];
  _damageBounds: Box;
  _viewportLoc: Viewport;
  _targetCtx: { drawImage(image: unknown, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number, dw: number, dh: number): void };
  _backbuffer: unknown;
}

/** More rectangles than this are copied as their box. */
export const MAX_SEPARATE_RECTS = 64;

function isDisplay(value: unknown): value is VncDisplay {
  const d = value as Partial<VncDisplay> | null;
  return (
    !!d &&
    typeof d._damage === "function" &&
    typeof d.flip === "function" &&
    Array.isArray(d._renderQ) &&
    typeof d._damageBounds === "object" &&
    typeof d._viewportLoc === "object" &&
    typeof d._targetCtx?.drawImage === "function" &&
    !!d._backbuffer
  );
}

/**
 * Makes `display` copy changed rectangles one by one. Returns false, leaving
 * the display as it was, when it lacks a part the copy needs (another version
 * of the library).
 */
export function copyDamagePerRect(display: unknown): boolean {
  if (!isDisplay(display)) return false;
  let rects: Viewport[] = [];
  const damage = display._damage.bind(display);
  const flip = display.flip.bind(display);

  display._damage = (x, y, w, h) => {
    rects.push({ x, y, w, h });
    damage(x, y, w, h);
  };

  display.flip = (fromQueue) => {
    // With drawing still queued the library queues the flip itself; the
    // rectangles gathered so far stay for the flip that runs.
    if (display._renderQ.length !== 0 && !fromQueue) {
      flip(fromQueue);
      return;
    }
    const box = display._damageBounds;
    const boxArea = Math.max(0, box.right - box.left) * Math.max(0, box.bottom - box.top);
    const area = rects.reduce((n, r) => n + Math.max(0, r.w) * Math.max(0, r.h), 0);
    if (rects.length === 0 || rects.length > MAX_SEPARATE_RECTS || 2 * area >= boxArea) {
      rects = [];
      flip(fromQueue);
      return;
    }
    const vp = display._viewportLoc;
    for (const r of rects) {
      // The part of the rectangle inside the viewport.
      const x0 = Math.max(r.x, vp.x);
      const y0 = Math.max(r.y, vp.y);
      const x1 = Math.min(r.x + r.w, vp.x + vp.w);
      const y1 = Math.min(r.y + r.h, vp.y + vp.h);
      if (x1 <= x0 || y1 <= y0) continue;
      display._targetCtx.drawImage(display._backbuffer, x0, y0, x1 - x0, y1 - y0, x0 - vp.x, y0 - vp.y, x1 - x0, y1 - y0);
    }
    rects = [];
    box.left = box.top = 65535;
    box.right = box.bottom = 0;
  };
  return true;
}
