/** Composing a theme document: the classic window keys follow from the finer ones. */
import { mix } from "./colors";
import type { Colors, Theme } from "./keys";

/** The status keys in the order compose writes them. */
export const STATUS_ORDER = ["danger", "warning", "success", "diffOnly", "diffSize", "diffNewer", "diffType"];

/** The extended keys every generated theme carries, in the order they are written. */
export const GENERATED_ORDER = [
  "surface0",
  "surface1",
  "surface2",
  "surface3",
  "field",
  "line",
  "lineStrong",
  "text1",
  "text2",
  "text3",
  "onAccent",
  "hover",
  "selected",
  "focusRing",
  "envProd",
  "envStage",
  "envDev",
  "envTest",
  "info",
];

/** The members of `values` that `order` names, in that order. */
export function ordered(values: Colors, order: readonly string[]): Colors {
  const out: Colors = {};
  for (const key of order) if (key in values) out[key] = values[key];
  return out;
}

/** The classic keys follow from the extended ones; then status keys, overrides and the extended keys. */
export function composeTheme(
  id: string,
  name: string,
  appearance: string,
  extended: Colors,
  status: Colors,
  terminal: Colors,
  overrides: Colors = {},
): Theme {
  const e = extended;
  const dark = appearance === "dark";
  const ui: Colors = {
    bg: e.surface2,
    bgElevated: e.surface3,
    bgSidebar: e.surface1,
    bgHover: mix(e.surface2, e.text1, 93, 7),
    bgSelected: dark ? mix(e.surface2, e.focusRing, 80, 20) : mix(e.surface2, e.focusRing, 86, 14),
    border: e.line,
    text: e.text1,
    textMuted: e.text2,
    accent: e.focusRing,
    accentText: e.onAccent,
    tabBg: e.surface1,
    tabActiveBg: e.surface2,
    inputBg: e.field,
  };
  Object.assign(ui, status, overrides, extended);
  return { id, name, version: 2, appearance, ui, terminal };
}
