/**
 * Pure colour functions over colour texts: parsing, WCAG contrast, mixing,
 * alpha overlays and a contrast raiser. Nothing here throws: a colour that
 * does not parse is passed through where a function returns a colour.
 */

export interface Rgba {
  readonly r: number;
  readonly g: number;
  readonly b: number;
  readonly a: number;
}

const JS_WS = /[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]/;
const JS_WS_SPLIT = /[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff,/]/;

/** ECMAScript white space and line terminators, as String.prototype.trim sees them. */
export function isJsWs(ch: string): boolean {
  return ch.length === 1 && JS_WS.test(ch);
}

/** The ECMAScript parseFloat rule on the longest valid prefix. */
export const jsParseFloat: (text: string) => number = parseFloat;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function hexPair(text: string, at: number): number {
  return parseInt(text.slice(at, at + 2), 16);
}

/** Red, green and blue 0..255 and alpha 0..1, or nothing. */
export function parseColor(text: string): Rgba | null {
  const t = text.trim();
  if (t.startsWith("#")) {
    if (!/^#(?:[0-9a-f]{3}|[0-9a-f]{4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(t)) return null;
    let digits = t.slice(1);
    if (digits.length <= 4) digits = [...digits].map((d) => d + d).join("");
    const a = digits.length === 8 ? hexPair(digits, 6) / 255 : 1;
    return { r: hexPair(digits, 0), g: hexPair(digits, 2), b: hexPair(digits, 4), a };
  }
  const m = /^(rgba?|hsla?)\(([^)]*)\)$/i.exec(t);
  if (!m) return null;
  const pieces = m[2].split(JS_WS_SPLIT).filter((p) => p !== "");
  if (pieces.length !== 3 && pieces.length !== 4) return null;
  const nums = pieces.slice(0, 3).map(jsParseFloat);
  let a = 1;
  if (pieces.length === 4) {
    a = jsParseFloat(pieces[3]);
    if (pieces[3].endsWith("%")) a /= 100;
  }
  if (!nums.every(Number.isFinite) || !Number.isFinite(a)) return null;
  a = clamp(a, 0, 1);
  if (m[1].toLowerCase().startsWith("rgb")) {
    const [r, g, b] = nums.map((v, i) => {
      const scaled = pieces[i].endsWith("%") ? (v * 255) / 100 : v;
      return Math.round(clamp(scaled, 0, 255));
    });
    return { r, g, b, a };
  }
  const h = (((nums[0] % 360) + 360) % 360) / 360;
  const s = clamp(nums[1] / 100, 0, 1);
  const l = clamp(nums[2] / 100, 0, 1);
  const q = l < 0.5 ? l * (1 + s) : l + s - l * s;
  const p = 2 * l - q;
  const channel = (t0: number) => {
    const tt = (t0 + 1) % 1;
    let v = p;
    if (tt < 1 / 6) v = p + (q - p) * 6 * tt;
    else if (tt < 1 / 2) v = q;
    else if (tt < 2 / 3) v = p + (q - p) * (2 / 3 - tt) * 6;
    return Math.round(v * 255);
  };
  return { r: channel(h + 1 / 3), g: channel(h), b: channel(h - 1 / 3), a };
}

/** "#rrggbb" of three channels, each rounded and kept within 0..255 (NaN is 0). */
export function toHex6(r: number, g: number, b: number): string {
  const two = (v: number) => {
    const n = Number.isNaN(v) ? 0 : Math.round(clamp(v, 0, 255));
    return n.toString(16).padStart(2, "0");
  };
  return `#${two(r)}${two(g)}${two(b)}`;
}

function luminance(text: string): number {
  const c = parseColor(text);
  if (!c) return NaN;
  const lin = (v: number) => {
    const x = v / 255;
    return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}

/** WCAG 2 contrast ratio; NaN when either colour does not parse. Alpha is ignored. */
export function contrastRatio(a: string, b: string): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** The weighted average of two colours as "#rrggbb"; `a` unchanged when either does not parse. */
export function mix(a: string, b: string, weightA: number, weightB: number): string {
  const ca = parseColor(a);
  const cb = parseColor(b);
  const sum = weightA + weightB;
  if (!ca || !cb || !(sum > 0)) return a;
  const ch = (x: number, y: number) => (x * weightA + y * weightB) / sum;
  return toHex6(ch(ca.r, cb.r), ch(ca.g, cb.g), ch(ca.b, cb.b));
}

/** "rgba(r, g, b, A)" with A kept within 0..1 and rounded to three decimals. */
export function overlay(color: string, alpha: number): string {
  const c = parseColor(color);
  if (!c) return color;
  const a = Math.round(clamp(alpha, 0, 1) * 1000) / 1000;
  return `rgba(${c.r}, ${c.g}, ${c.b}, ${a})`;
}

/** Darkened by `percent` (towards black), or lightened for a negative percent. */
export function shade(color: string, percent: number): string {
  const p = Math.min(100, Math.abs(percent));
  return mix(color, percent >= 0 ? "#000000" : "#ffffff", 100 - p, p);
}

/**
 * The colour, moved towards black or white in 5 % steps until it reaches the
 * target contrast against every background; the extreme itself when no step does.
 */
export function raiseContrast(color: string, backgrounds: readonly string[], target: number): string {
  const least = (x: string) => Math.min(...backgrounds.map((bg) => contrastRatio(x, bg)));
  const now = least(color);
  if (Number.isNaN(now) || now >= target) return color;
  const average = backgrounds.reduce((s, bg) => s + luminance(bg), 0) / backgrounds.length;
  const direction = average > 0.3 ? "#000000" : "#ffffff";
  for (let s = 1; s <= 20; s++) {
    const candidate = mix(color, direction, 20 - s, s);
    if (least(candidate) >= target) return candidate;
  }
  return direction;
}
