import { BUILTIN_THEMES } from "../theme/builtin";
import type { Theme } from "../theme/keys";

/** A published palette family and the built-in themes that take their colours from it. */
export interface PaletteCredit {
  readonly themeIds: readonly string[];
  readonly palette: string;
  readonly author: string;
  readonly licence: string;
}

/** The house themes are the product's own; every other built-in theme is credited here, once. */
export const PALETTE_CREDITS: readonly PaletteCredit[] = [
  { themeIds: ["everforest-dark", "everforest-light"], palette: "Everforest", author: "sainnhe", licence: "MIT" },
  { themeIds: ["builtin-one-dark-pro"], palette: "One Dark Pro", author: "binaryify", licence: "MIT" },
  { themeIds: ["builtin-dracula"], palette: "Dracula", author: "Zeno Rocha", licence: "MIT" },
  { themeIds: ["builtin-tokyo-night"], palette: "Tokyo Night", author: "enkia", licence: "MIT" },
  { themeIds: ["builtin-github-dark", "builtin-github-light"], palette: "GitHub Primer", author: "GitHub", licence: "MIT" },
  { themeIds: ["builtin-monokai"], palette: "Monokai", author: "Wimer Hazenberg", licence: "MIT" },
  { themeIds: ["builtin-catppuccin-mocha", "builtin-catppuccin-latte"], palette: "Catppuccin", author: "Catppuccin", licence: "MIT" },
  { themeIds: ["builtin-night-owl"], palette: "Night Owl", author: "Sarah Drasner", licence: "MIT" },
  { themeIds: ["builtin-synthwave-84"], palette: "SynthWave '84", author: "Robb Owen", licence: "MIT" },
  { themeIds: ["builtin-solarized-dark", "builtin-solarized-light"], palette: "Solarized", author: "Ethan Schoonover", licence: "MIT" },
  { themeIds: ["builtin-nord"], palette: "Nord", author: "Arctic Ice Studio", licence: "MIT" },
];

/** One line per palette: the themes' names, then the palette, its author and its licence. */
export function creditLines(credits: readonly PaletteCredit[] = PALETTE_CREDITS, themes: readonly Theme[] = BUILTIN_THEMES): string[] {
  const nameOf = (id: string) => themes.find((t) => t.id === id)?.name ?? id;
  return credits.map((c) => `${c.themeIds.map(nameOf).join(", ")}: ${c.palette}, ${c.author}, ${c.licence}`);
}
