import {
  arrangementOf, compactRdp, compactVnc, laidOut, layoutProblems, matchDisplays, policyMonitorMax, readLayout, readRdp,
  readVnc, withCount, type Monitor,
} from "./remoteDesktop";

const fhd = (x: number, y = 0): Monitor => ({ w: 1920, h: 1080, x, y });

describe("remote-desktop sections", () => {
  it("reads absent and unaccepted options as defaults, and VNC levels rounded and clamped", () => {
    expect(readRdp({ security: "NLA", colorDepth: 15, scale: "auto", console: 1 })).toMatchObject({ security: "auto", colorDepth: 32, scale: "auto", console: false });
    expect(readRdp({ security: "rdp" }).security).toBe("rdp");
    expect(readVnc({ quality: 12, compression: 4.6, shared: "yes" })).toMatchObject({ quality: 9, compression: 5, shared: true });
  });

  it.each([
    [{ security: "auto", resize: "fit", colorDepth: 32, sound: "local" }, undefined],
    [{ colorDepth: 16 }, { colorDepth: 16 }],
    [{ security: "rdp", drives: ["C:"], colorDepth: 15 }, { security: "rdp", drives: ["C:"] }],
    [{ monitors: { mode: "single", layout: [fhd(0), fhd(1920)] } }, undefined],
    [{ monitors: { mode: "multi", layout: [fhd(0)] } }, undefined],
    [{ monitors: { mode: "multi", layout: [{ w: 1920.4, h: 1080, x: 0, y: 0, scale: 99 }, { ...fhd(1920), scale: 150 }, { w: "x" }] } },
      { monitors: { mode: "multi", layout: [fhd(0), { ...fhd(1920), scale: 150 }] } }],
  ])("compacts RDP %j to %j", (section, expected) => {
    expect(compactRdp(section)).toEqual(expected);
  });

  it("compacts VNC: defaults and normalised defaults go, other options and unknown members stay", () => {
    expect(compactVnc({ quality: 6.2, compression: 2, shared: true, extra: 1 })).toEqual({ extra: 1 });
    expect(compactVnc({ quality: 9, viewOnly: true })).toEqual({ quality: 9, viewOnly: true });
    expect(compactVnc("x")).toBeUndefined();
  });
});

describe("monitor arrangement", () => {
  it("recognises side by side and stacked, and anything else as a free layout", () => {
    expect(arrangementOf([fhd(0), fhd(1920)])).toBe("side");
    expect(arrangementOf([fhd(0), fhd(1921)])).toBe("custom");
    expect(arrangementOf([fhd(0, 0), fhd(0, 1080)])).toBe("stacked");
    expect(laidOut([fhd(5, 5), fhd(0, 0)], "stacked")).toEqual([fhd(0, 0), fhd(0, 1080)]);
  });

  it("changes the count by keeping the first monitors and copying the last", () => {
    expect(withCount([fhd(0), { w: 1280, h: 720, x: 1920, y: 0 }], 3)).toEqual([fhd(0), { w: 1280, h: 720, x: 1920, y: 0 }, { w: 1280, h: 720, x: 3200, y: 0 }]);
    expect(withCount([fhd(0, 0), fhd(0, 1080), fhd(0, 2160)], 2)).toEqual([fhd(0, 0), fhd(0, 1080)]);
    expect(withCount([fhd(0), fhd(2000, 100)], 3)[2]).toEqual(fhd(3920, 100));
  });

  it.each([
    [[fhd(0), fhd(1920)], 4, []],
    [[fhd(0)], 4, ["countRange"]],
    [[fhd(0), fhd(1920), fhd(3840)], 2, ["countRange"]],
    [[fhd(10), fhd(1930)], 4, ["primaryOrigin"]],
    [[fhd(0), { w: 100, h: 1080, x: 1920, y: 0 }], 4, ["sizeRange"]],
    [[fhd(0), fhd(1000)], 4, ["overlap"]],
    [[{ w: 8192, h: 8192, x: 0, y: 0 }, { w: 8192, h: 8192, x: 8192, y: 0 }], 4, ["boxTooLarge", "areaTooLarge"]],
  ])("%j with at most %i gives %j", (layout, max, keys) => {
    expect(layoutProblems(layout, max).map((p) => p.key.replace("serverEditor.monitors.", ""))).toEqual(keys);
  });

  it("reads the policy limit: none, the default of a section without one, a set one and a ban on several", () => {
    expect(policyMonitorMax(null)).toBe(16);
    expect(policyMonitorMax({ remoteDesktop: {} })).toBe(4);
    expect(policyMonitorMax({ remoteDesktop: { maxMonitors: 2 } })).toBe(2);
    expect(policyMonitorMax({ remoteDesktop: { multiMonitor: false, maxMonitors: 8 } })).toBe(1);
  });

  it("matches this computer's displays: primary first at the origin, even widths, overlaps and extras dropped", () => {
    const matched = matchDisplays([
      { w: 1280, h: 1024, x: -1281, y: 0, primary: false },
      { w: 2560, h: 1440, x: 0, y: 0, primary: true, scale: 160 },
      { w: 1920, h: 1080, x: 100, y: 100, primary: false },
      { w: 1920, h: 1080, x: 2560, y: 0, primary: false },
    ], 3);
    expect(matched).toEqual([{ w: 2560, h: 1440, x: 0, y: 0, scale: 150 }, { w: 1280, h: 1024, x: -1281, y: 0 }, { w: 1920, h: 1080, x: 2560, y: 0 }]);
    expect(readLayout({ layout: Array.from({ length: 20 }, (_, i) => fhd(i * 1920)) })).toHaveLength(16);
  });
});
