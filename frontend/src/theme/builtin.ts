/**
 * The built-in themes, made once per window from their palettes and sources,
 * and the ids that earlier product generations used for the house themes.
 * The back end embeds the same list as data; a test keeps the two equal.
 */
import { HOUSE_DARK, HOUSE_DIM, HOUSE_HIGH_CONTRAST, HOUSE_LIGHT } from "./house";
import type { Theme } from "./keys";
import { forestPalette, schemePalette, type ForestSource, type SchemeSource } from "./palette";

const EVERFOREST_DARK: ForestSource = {
  bgDim: "#232a2e",
  bg0: "#2d353b",
  bg1: "#343f44",
  bg2: "#3d484d",
  bg3: "#475258",
  bg4: "#4f585e",
  fg: "#d3c6aa",
  grey1: "#859289",
  grey2: "#9da9a0",
  red: "#e67e80",
  orange: "#e69875",
  yellow: "#dbbc7f",
  green: "#a7c080",
  aqua: "#83c092",
  blue: "#7fbbb3",
  purple: "#d699b6",
  onAccent: "#2d353b",
};

const EVERFOREST_LIGHT: ForestSource = {
  bgDim: "#efebd4",
  bg0: "#fdf6e3",
  bg1: "#f4f0d9",
  bg2: "#efebd4",
  bg3: "#e6e2cc",
  bg4: "#e0dcc7",
  fg: "#5c6a72",
  grey1: "#939f91",
  grey2: "#829181",
  red: "#f85552",
  orange: "#f57d26",
  yellow: "#dfa000",
  green: "#8da101",
  aqua: "#35a77c",
  blue: "#3a94c5",
  purple: "#df69ba",
  onAccent: "#fdf6e3",
};

/** Published terminal schemes: id, name, appearance and source colours. */
const SCHEMES: readonly (readonly [string, string, string, SchemeSource])[] = [
  ["builtin-one-dark-pro", "One Dark Pro", "dark", {
    bg: "#282c34",
    fg: "#abb2bf",
    accent: "#61afef",
    cursor: "#528bff",
    selection: "#3e4451",
    s0: "#21252b",
    s1: "#21252b",
    ansi: [
      "#3f4451", "#e05561", "#8cc265", "#d18f52",
      "#4aa5f0", "#c162de", "#42b3c2", "#d7dae0",
      "#4f5666", "#ff616e", "#a5e075", "#f0a45d",
      "#4dc4ff", "#de73ff", "#4cd1e0", "#e6e6e6",
    ],
  }],
  ["builtin-dracula", "Dracula", "dark", {
    bg: "#282a36",
    fg: "#f8f8f2",
    accent: "#bd93f9",
    selection: "#44475a",
    s0: "#191a21",
    s1: "#21222c",
    ansi: [
      "#21222c", "#ff5555", "#50fa7b", "#f1fa8c",
      "#bd93f9", "#ff79c6", "#8be9fd", "#f8f8f2",
      "#6272a4", "#ff6e6e", "#69ff94", "#ffffa5",
      "#d6acff", "#ff92df", "#a4ffff", "#ffffff",
    ],
  }],
  ["builtin-tokyo-night", "Tokyo Night", "dark", {
    bg: "#1a1b26",
    fg: "#c0caf5",
    accent: "#7aa2f7",
    selection: "#33467c",
    s0: "#16161e",
    s1: "#16161e",
    ansi: [
      "#15161e", "#f7768e", "#9ece6a", "#e0af68",
      "#7aa2f7", "#bb9af7", "#7dcfff", "#a9b1d6",
      "#414868", "#f7768e", "#9ece6a", "#e0af68",
      "#7aa2f7", "#bb9af7", "#7dcfff", "#c0caf5",
    ],
  }],
  ["builtin-github-dark", "GitHub Dark", "dark", {
    bg: "#0d1117",
    fg: "#e6edf3",
    accent: "#2f81f7",
    selection: "#264f78",
    s0: "#010409",
    s1: "#010409",
    ansi: [
      "#484f58", "#ff7b72", "#3fb950", "#d29922",
      "#58a6ff", "#bc8cff", "#39c5cf", "#b1bac4",
      "#6e7681", "#ffa198", "#56d364", "#e3b341",
      "#79c0ff", "#d2a8ff", "#56d4dd", "#ffffff",
    ],
  }],
  ["builtin-github-light", "GitHub Light", "light", {
    bg: "#ffffff",
    fg: "#1f2328",
    accent: "#0969da",
    selection: "#b6d7ff",
    s0: "#f6f8fa",
    s1: "#f6f8fa",
    ansi: [
      "#24292f", "#cf222e", "#116329", "#4d2d00",
      "#0969da", "#8250df", "#1b7c83", "#6e7781",
      "#57606a", "#a40e26", "#1a7f37", "#633c01",
      "#218bff", "#a475f9", "#3192aa", "#8c959f",
    ],
  }],
  ["builtin-monokai", "Monokai", "dark", {
    bg: "#272822",
    fg: "#f8f8f2",
    accent: "#a6e22e",
    cursor: "#f8f8f0",
    selection: "#49483e",
    s0: "#1e1f1c",
    s1: "#1e1f1c",
    ansi: [
      "#272822", "#f92672", "#a6e22e", "#f4bf75",
      "#66d9ef", "#ae81ff", "#a1efe4", "#f8f8f2",
      "#75715e", "#f92672", "#a6e22e", "#f4bf75",
      "#66d9ef", "#ae81ff", "#a1efe4", "#f9f8f5",
    ],
  }],
  ["builtin-catppuccin-mocha", "Catppuccin Mocha", "dark", {
    bg: "#1e1e2e",
    fg: "#cdd6f4",
    accent: "#cba6f7",
    cursor: "#f5e0dc",
    selection: "#45475a",
    s0: "#11111b",
    s1: "#181825",
    ansi: [
      "#45475a", "#f38ba8", "#a6e3a1", "#f9e2af",
      "#89b4fa", "#f5c2e7", "#94e2d5", "#bac2de",
      "#585b70", "#f38ba8", "#a6e3a1", "#f9e2af",
      "#89b4fa", "#f5c2e7", "#94e2d5", "#a6adc8",
    ],
  }],
  ["builtin-catppuccin-latte", "Catppuccin Latte", "light", {
    bg: "#eff1f5",
    fg: "#4c4f69",
    accent: "#8839ef",
    cursor: "#dc8a78",
    selection: "#ccd0da",
    s0: "#dce0e8",
    s1: "#e6e9ef",
    ansi: [
      "#5c5f77", "#d20f39", "#40a02b", "#df8e1d",
      "#1e66f5", "#ea76cb", "#179299", "#acb0be",
      "#6c6f85", "#d20f39", "#40a02b", "#df8e1d",
      "#1e66f5", "#ea76cb", "#179299", "#bcc0cc",
    ],
  }],
  ["builtin-night-owl", "Night Owl", "dark", {
    bg: "#011627",
    fg: "#d6deeb",
    accent: "#82aaff",
    cursor: "#80a4c2",
    selection: "#1d3b53",
    s0: "#010e1a",
    s1: "#011627",
    ansi: [
      "#011627", "#ef5350", "#22da6e", "#addb67",
      "#82aaff", "#c792ea", "#21c7a8", "#ffffff",
      "#575656", "#ef5350", "#22da6e", "#ffeb95",
      "#82aaff", "#c792ea", "#7fdbca", "#ffffff",
    ],
  }],
  ["builtin-synthwave-84", "SynthWave '84", "dark", {
    bg: "#262335",
    fg: "#ffffff",
    accent: "#ff7edb",
    cursor: "#f97e72",
    selection: "#463465",
    s0: "#171520",
    s1: "#241b2f",
    ansi: [
      "#262335", "#fe4450", "#72f1b8", "#fede5d",
      "#03edf9", "#ff7edb", "#03edf9", "#ffffff",
      "#614d85", "#fe4450", "#72f1b8", "#fede5d",
      "#03edf9", "#ff7edb", "#03edf9", "#ffffff",
    ],
  }],
  ["builtin-solarized-dark", "Solarized Dark", "dark", {
    bg: "#002b36",
    fg: "#839496",
    accent: "#268bd2",
    cursor: "#93a1a1",
    selection: "#073642",
    s0: "#00212b",
    s1: "#00212b",
    ansi: [
      "#073642", "#dc322f", "#859900", "#b58900",
      "#268bd2", "#d33682", "#2aa198", "#eee8d5",
      "#002b36", "#cb4b16", "#586e75", "#657b83",
      "#839496", "#6c71c4", "#93a1a1", "#fdf6e3",
    ],
  }],
  ["builtin-solarized-light", "Solarized Light", "light", {
    bg: "#fdf6e3",
    fg: "#657b83",
    accent: "#268bd2",
    cursor: "#586e75",
    selection: "#eee8d5",
    s0: "#eee8d5",
    s1: "#eee8d5",
    ansi: [
      "#073642", "#dc322f", "#859900", "#b58900",
      "#268bd2", "#d33682", "#2aa198", "#93a1a1",
      "#586e75", "#cb4b16", "#859900", "#b58900",
      "#268bd2", "#6c71c4", "#2aa198", "#839496",
    ],
  }],
  ["builtin-nord", "Nord", "dark", {
    bg: "#2e3440",
    fg: "#d8dee9",
    accent: "#88c0d0",
    cursor: "#d8dee9",
    selection: "#434c5e",
    s0: "#242933",
    s1: "#2e3440",
    ansi: [
      "#3b4252", "#bf616a", "#a3be8c", "#ebcb8b",
      "#81a1c1", "#b48ead", "#88c0d0", "#e5e9f0",
      "#4c566a", "#bf616a", "#a3be8c", "#ebcb8b",
      "#81a1c1", "#b48ead", "#8fbcbb", "#eceff4",
    ],
  }],
];

export const BUILTIN_THEMES: readonly Theme[] = [
  HOUSE_DARK,
  HOUSE_LIGHT,
  HOUSE_HIGH_CONTRAST,
  HOUSE_DIM,
  forestPalette("everforest-dark", "Everforest Dark", "dark", EVERFOREST_DARK),
  forestPalette("everforest-light", "Everforest Light", "light", EVERFOREST_LIGHT),
  ...SCHEMES.map(([id, name, appearance, source]) => schemePalette(id, name, appearance, source)),
];

/** Former house-theme ids and the current id each stands for. */
export const FORMER_IDS: Readonly<Record<string, string>> = {
  "quorbel-dark": "varnhelm-dark",
  "quorbel-light": "varnhelm-light",
  "ornivale-dark": "varnhelm-dark",
  "ornivale-light": "varnhelm-light",
  "ornivale-dim": "varnhelm-dim",
  "ornivale-high-contrast": "varnhelm-high-contrast",
};

/** True for the 19 built-in ids and the former ids, compared exactly. */
export function isBuiltinThemeId(id: string): boolean {
  return Object.hasOwn(FORMER_IDS, id) || BUILTIN_THEMES.some((t) => t.id === id);
}

/** The first theme of the list with the id, else with the current form of a former id. */
export function findTheme(list: readonly Theme[], id: string | null | undefined): Theme | undefined {
  if (!id) return undefined;
  return list.find((t) => t.id === id) ?? (Object.hasOwn(FORMER_IDS, id) ? list.find((t) => t.id === FORMER_IDS[id]) : undefined);
}
