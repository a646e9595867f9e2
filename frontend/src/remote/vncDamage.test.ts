import { copyDamagePerRect, MAX_SEPARATE_RECTS, type VncDisplay } from "./vncDamage";

type Copy = [number, number, number, number, number, number];

/** A display as the library keeps it: a bounding box its flip copies. */
function fakeDisplay(viewport = { x: 0, y: 0, w: 1920, h: 1080 }) {
  const copies: Copy[] = [];
  const display: VncDisplay = {
    _renderQ: [],
    _damageBounds: { left: 65535, top: 65535, right: 0, bottom: 0 },
    _viewportLoc: viewport,
    _backbuffer: {},
    _targetCtx: { drawImage: (_img, sx, sy, sw, sh, dx, dy) => void copies.push([sx, sy, sw, sh, dx, dy]) },
    _damage(x, y, w, h) {
      const b = this._damageBounds;
      b.left = Math.min(b.left, x);
      b.top = Math.min(b.top, y);
      b.right = Math.max(b.right, x + w);
      b.bottom = Math.max(b.bottom, y + h);
    },
    flip(fromQueue) {
      if (this._renderQ.length !== 0 && !fromQueue) {
        this._renderQ.push({ type: "flip" });
        return;
      }
      const b = this._damageBounds;
      if (b.right > b.left && b.bottom > b.top) copies.push([b.left, b.top, b.right - b.left, b.bottom - b.top, b.left, b.top]);
      b.left = b.top = 65535;
      b.right = b.bottom = 0;
    },
  };
  return { display, copies };
}

describe("copyDamagePerRect", () => {
  it("copies far-apart changes one by one, and the box when they fill most of it", () => {
    const cases: { rects: [number, number, number, number][]; want: Copy[] }[] = [
      // a moving square near the top, a marker near the bottom
      { rects: [[800, 200, 56, 48], [16, 1032, 32, 32]], want: [[800, 200, 56, 48, 800, 200], [16, 1032, 32, 32, 16, 1032]] },
      // two halves of one band: the box
      { rects: [[0, 0, 960, 100], [960, 0, 960, 100]], want: [[0, 0, 1920, 100, 0, 0]] },
      // one rectangle: the box is the rectangle
      { rects: [[10, 10, 20, 20]], want: [[10, 10, 20, 20, 10, 10]] },
    ];
    for (const { rects, want } of cases) {
      const { display, copies } = fakeDisplay();
      expect(copyDamagePerRect(display)).toBe(true);
      for (const r of rects) display._damage(...r);
      display.flip();
      expect(copies).toEqual(want);
      expect(display._damageBounds).toEqual({ left: 65535, top: 65535, right: 0, bottom: 0 });
    }
  });

  it("clips each rectangle to the viewport and places it in viewport coordinates", () => {
    const { display, copies } = fakeDisplay({ x: 100, y: 50, w: 400, h: 300 });
    copyDamagePerRect(display);
    display._damage(90, 40, 20, 20); // over the top-left corner
    display._damage(490, 340, 30, 30); // over the bottom-right corner
    display._damage(1000, 1000, 10, 10); // outside
    display.flip();
    expect(copies).toEqual([
      [100, 50, 10, 10, 0, 0],
      [490, 340, 10, 10, 390, 290],
    ]);
  });

  it("leaves a flip queued behind drawing to the library and copies the gathered rectangles when it runs", () => {
    const { display, copies } = fakeDisplay();
    copyDamagePerRect(display);
    display._renderQ.push({ type: "img" });
    display._damage(0, 0, 10, 10);
    display.flip();
    expect(copies).toEqual([]);
    expect(display._renderQ).toHaveLength(2);
    display._damage(1000, 1000, 10, 10);
    display.flip(true);
    expect(copies).toEqual([
      [0, 0, 10, 10, 0, 0],
      [1000, 1000, 10, 10, 1000, 1000],
    ]);
  });

  it("copies the box for many small rectangles, and the next flip starts afresh", () => {
    const { display, copies } = fakeDisplay();
    copyDamagePerRect(display);
    for (let i = 0; i <= MAX_SEPARATE_RECTS; i++) display._damage(i * 20, i * 10, 2, 2);
    display.flip();
    expect(copies).toEqual([[0, 0, MAX_SEPARATE_RECTS * 20 + 2, MAX_SEPARATE_RECTS * 10 + 2, 0, 0]]);
    display._damage(5, 5, 1, 1);
    display._damage(900, 900, 1, 1);
    display.flip();
    expect(copies.slice(1)).toEqual([
      [5, 5, 1, 1, 5, 5],
      [900, 900, 1, 1, 900, 900],
    ]);
  });

  it("leaves a display without the expected parts alone", () => {
    expect(copyDamagePerRect(null)).toBe(false);
    const partial = { flip() {}, _renderQ: [] };
    expect(copyDamagePerRect(partial)).toBe(false);
    expect(Object.keys(partial)).toEqual(["flip", "_renderQ"]);
  });
});
