/*
 * The 256-colour palette drawn from the theme: the 6×6×6 cube blends the
 * eight base colours placed on its corners, and the grey ramp blends
 * background into foreground, both in CIELAB so the steps look even.
 */
import { parseColor, toHex6 } from "../theme/colors";

type Lab = readonly [number, number, number];

const WHITE = [0.95047, 1, 1.08883] as const;

function toLinear(c: number): number {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
}

function fromLinear(v: number): number {
  const c = v <= 0.0031308 ? v * 12.92 : 1.055 * v ** (1 / 2.4) - 0.055;
  return Math.min(255, Math.max(0, Math.round(c * 255)));
}

const f = (t: number) => (t > 216 / 24389 ? Math.cbrt(t) : (24389 / 27 * t + 16) / 116);
const fInv = (t: number) => (t ** 3 > 216 / 24389 ? t ** 3 : (116 * t - 16) / (24389 / 27));

function rgbToLab(r: number, g: number, b: number): Lab {
  const [lr, lg, lb] = [toLinear(r), toLinear(g), toLinear(b)];
  const x = (0.4124564 * lr + 0.3575761 * lg + 0.1804375 * lb) / WHITE[0];
  const y = (0.2126729 * lr + 0.7151522 * lg + 0.072175 * lb) / WHITE[1];
  const z = (0.0193339 * lr + 0.119192 * lg + 0.9503041 * lb) / WHITE[2];
  const [fx, fy, fz] = [f(x), f(y), f(z)];
  return [116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)];
}

function labToHex([l, a, b]: Lab): string {
  const fy = (l + 16) / 116;
  const x = fInv(fy + a / 500) * WHITE[0];
  const y = fInv(fy) * WHITE[1];
  const z = fInv(fy - b / 200) * WHITE[2];
  const lr = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const lg = -0.969266 * x + 1.8760108 * y + 0.041556 * z;
  const lb = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return toHex6(fromLinear(lr), fromLinear(lg), fromLinear(lb));
}

const lerp = (a: Lab, b: Lab, t: number): Lab => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];

const BASE_KEYS = ["background", "foreground", "red", "green", "yellow", "blue", "magenta", "cyan"] as const;
let cached: { key: string; palette: string[] } | null = null;

/** Entries 16 to 255, or null when the theme lacks one of the eight base colours. */
export function themed256(colors: Readonly<Record<string, string | undefined>>): string[] | null {
  const labs: Partial<Record<(typeof BASE_KEYS)[number], Lab>> = {};
  for (const key of BASE_KEYS) {
    const c = colors[key] ? parseColor(colors[key]!) : null;
    if (!c) return null;
    labs[key] = rgbToLab(c.r, c.g, c.b);
  }
  const key = BASE_KEYS.map((k) => colors[k]).join();
  if (cached?.key === key) return cached.palette;
  const l = labs as Record<(typeof BASE_KEYS)[number], Lab>;
  const out: string[] = [];
  for (let r = 0; r < 6; r++) {
    for (let g = 0; g < 6; g++) {
      for (let b = 0; b < 6; b++) {
        const [tr, tg, tb] = [r / 5, g / 5, b / 5];
        const c00 = lerp(l.background, l.red, tr);
        const c10 = lerp(l.green, l.yellow, tr);
        const c01 = lerp(l.blue, l.magenta, tr);
        const c11 = lerp(l.cyan, l.foreground, tr);
        out.push(labToHex(lerp(lerp(c00, c10, tg), lerp(c01, c11, tg), tb)));
      }
    }
  }
  for (let k = 0; k < 24; k++) out.push(labToHex(lerp(l.background, l.foreground, (k + 1) / 25)));
  cached = { key, palette: out };
  return out;
}
