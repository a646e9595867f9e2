import { BUILTIN_THEMES } from "../theme/builtin";
import { contrastRatio } from "../theme/colors";
import { searchOptions } from "./FindBar";

describe("find colours", () => {
  it.each(BUILTIN_THEMES.map((theme) => [theme.name, theme] as const))("keep the text readable on a match in %s", (_name, theme) => {
    const { decorations } = searchOptions({ caseSensitive: false, wholeWord: false, regex: false, highlightAll: true }, theme);
    const { background, foreground } = theme.terminal;
    for (const under of [decorations!.activeMatchBackground!, decorations!.matchBackground!]) {
      expect(contrastRatio(under, foreground!)).toBeGreaterThanOrEqual(4.5);
    }
    // The active match still stands out: its own colour, and a border.
    expect(decorations!.activeMatchBackground).not.toBe(background);
    expect(decorations!.activeMatchBackground).not.toBe(decorations!.matchBackground);
    expect(decorations!.activeMatchBorder).toBeTruthy();
  });
});
