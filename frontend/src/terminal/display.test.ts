import { lockedByPolicy } from "../terminalSettings/overrides";
import type { Theme } from "../theme/keys";
import { themed256 } from "./palette256";
import { changedOptions, effectiveTerminal, emulatorOptions } from "./settings";

const colors = {
  background: "#000000", foreground: "#ffffff", red: "#ff0000", green: "#00ff00", yellow: "#ffff00",
  blue: "#0000ff", magenta: "#ff00ff", cyan: "#00ffff",
};
const theme: Theme = { id: "t", name: "t", appearance: "dark", ui: {}, terminal: colors };

describe("256-colour palette", () => {
  it("puts the theme colours on the cube's corners and ramps grey from background to foreground", () => {
    const p = themed256(colors)!;
    expect(p).toHaveLength(240);
    const at = (index: number) => p[index - 16];
    expect([at(16), at(196), at(46), at(226), at(21), at(201), at(51), at(231)]).toEqual([
      "#000000", "#ff0000", "#00ff00", "#ffff00", "#0000ff", "#ff00ff", "#00ffff", "#ffffff",
    ]);
    const greys = p.slice(216).map((c) => parseInt(c.slice(1, 3), 16));
    expect(greys.every((g, i) => i === 0 || g > greys[i - 1]!)).toBe(true);
    expect(greys[0]).toBeGreaterThan(0);
    expect(greys[23]).toBeLessThan(255);
  });

  it("needs all eight base colours", () => {
    expect(themed256({ ...colors, cyan: undefined })).toBeNull();
  });
});

describe("effective settings and emulator options", () => {
  it("takes the server's own values unless the policy locks the key", () => {
    const settings = { terminal: { scrollback: 5000, bell: "sound" } };
    const policy = { active: true, locked: ["terminal.scrollback"] };
    expect(lockedByPolicy(policy, "scrollback")).toBe(true);
    const s = effectiveTerminal(settings, { scrollback: 99, bell: "none", copyKeys: "smart" }, policy, "linux");
    expect(s).toMatchObject({ scrollback: 5000, bell: "none", copyKeys: "shift", fontSize: 14 });
  });

  it("sets again only the options that changed", () => {
    const s = effectiveTerminal(null, undefined, null);
    const before = emulatorOptions(s, theme, 14, "mono");
    expect(before.theme?.extendedAnsi).toHaveLength(240);
    expect(before).toMatchObject({ scrollback: 10000, lineHeight: 1, minimumContrastRatio: 1, fastScrollSensitivity: 5 });
    const after = emulatorOptions({ ...s, cursorBlink: false }, { ...theme, terminal: { ...colors } }, 14, "mono");
    expect(changedOptions(before, after)).toEqual({ cursorBlink: false });
  });
});
