import {
  addRecentLocation, forgetRecentLocations, onRecentLocationsChange, readDialogSize, readFindFlags, readPasteWrap,
  readQuickSerialLast, readRdpMonitorView, readSplitterSize, readText, recentLocations, StorageKeys, writeText,
} from "./local";

beforeEach(() => {
  localStorage.clear();
  forgetRecentLocations();
});

describe("keys with a former name", () => {
  it("moves a value from the former key on the first read", () => {
    localStorage.setItem("quorbel.update.dismissed", "1.0.5");
    expect(readText(StorageKeys.updateDismissed)).toBe("1.0.5");
    expect(localStorage.getItem("quorbel.update.dismissed")).toBeNull();
    expect(localStorage.getItem("varnhelm.update.dismissed")).toBe("1.0.5");
  });

  it("prefers the current key and drops the former one on write", () => {
    localStorage.setItem("ornivale.findFlags", "{}");
    localStorage.setItem("varnhelm.findFlags", '{"regex":true}');
    expect(readFindFlags().regex).toBe(true);
    writeText(StorageKeys.findFlags, "{}");
    expect(localStorage.getItem("ornivale.findFlags")).toBeNull();
  });
});

describe("values", () => {
  it.each([
    [null, { caseSensitive: false, wholeWord: false, regex: false, highlightAll: true }],
    ['{"regex": "yes"}', { caseSensitive: false, wholeWord: false, regex: false, highlightAll: true }],
    ['{"regex": true, "highlightAll": false}', { caseSensitive: false, wholeWord: false, regex: true, highlightAll: false }],
    ["not json", { caseSensitive: false, wholeWord: false, regex: false, highlightAll: true }],
  ])("find flags from %j", (stored, flags) => {
    if (stored !== null) localStorage.setItem("varnhelm.findFlags", stored);
    expect(readFindFlags()).toEqual(flags);
  });

  it.each([
    ['{"port": "/dev/ttyUSB0", "baud": 9600}', { port: "/dev/ttyUSB0", baud: 9600 }],
    ["[1, 2]", undefined],
    ['"COM3"', undefined],
  ])("quick serial defaults from %j", (stored, expected) => {
    localStorage.setItem("varnhelm.quickSerial.last", stored);
    expect(readQuickSerialLast()).toEqual(expected);
  });

  it.each([
    ["1", 2, 1],
    ["2", 2, "all"],
    ["all", 2, "all"],
    ["123", 200, "all"],
  ])("monitor view %j of %d monitors is %j", (stored, count, view) => {
    localStorage.setItem("varnhelm.rdp.monitorView.srv", stored);
    expect(readRdpMonitorView("srv", count)).toBe(view);
  });

  it.each([
    ["240", 240],
    ["wide", undefined],
    ["", undefined],
  ])("splitter size %j", (stored, size) => {
    localStorage.setItem("or.splitter.sftp", stored);
    expect(readSplitterSize("sftp")).toBe(size);
  });

  it.each([
    ['{"w": 5000, "h": 5000}', { w: 1248, h: 768 }],
    ['{"w": 100, "h": 100}', { w: 720, h: 480 }],
    ['{"w": 900, "h": 600}', { w: 900, h: 600 }],
    ['{"w": "900", "h": 600}', undefined],
    ['{"w": null, "h": 600}', undefined],
  ])("dialog size %j in a 1280 × 800 window", (stored, size) => {
    localStorage.setItem("or.dialogSize.settingsDialog", stored);
    expect(readDialogSize("settingsDialog", { w: 720, h: 480 }, { w: 1280, h: 800 })).toEqual(size);
  });

  it.each([
    [null, true],
    ["off", false],
    ["OFF", true],
  ])("paste wrapping %j", (stored, on) => {
    if (stored !== null) localStorage.setItem("or.paste.wrap", stored);
    expect(readPasteWrap()).toBe(on);
  });

  it("reads as absent when the storage throws", () => {
    const spy = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("denied");
    });
    expect(readText("varnhelm.pasteHint.shown")).toBeNull();
    expect(readFindFlags().highlightAll).toBe(true);
    spy.mockRestore();
  });
});

describe("recent locations", () => {
  const entry = (serverId: string, path: string, at = 1) => ({ serverId, path, at });

  it("keeps the first 40 valid entries when read", () => {
    const stored = [
      { serverId: 1, path: "/x", at: 1 },
      { serverId: "a", path: "", at: 1 },
      ...Array.from({ length: 50 }, (_, i) => entry(`s${i}`, `/p${i}`)),
    ];
    localStorage.setItem("or.recentLocations", JSON.stringify(stored));
    const list = recentLocations();
    expect(list).toHaveLength(40);
    expect(list[0]).toEqual(entry("s0", "/p0"));
  });

  it("puts a new folder first, drops its older copy and keeps 8 per server", () => {
    const heard: number[] = [];
    onRecentLocationsChange((list) => heard.push(list.length));
    for (let i = 0; i < 10; i++) addRecentLocation(entry("a", `/p${i}`, i));
    addRecentLocation(entry("b", "/x"));
    addRecentLocation(entry("a", "/p5", 99));
    const list = recentLocations();
    expect(list.map((e) => `${e.serverId}${e.path}`)).toEqual([
      "a/p5", "b/x", "a/p9", "a/p8", "a/p7", "a/p6", "a/p4", "a/p3", "a/p2",
    ]);
    addRecentLocation(entry("a", "/p5", 100));
    expect(heard).toHaveLength(12);
    forgetRecentLocations();
    expect(recentLocations()).toHaveLength(9);
  });
});
