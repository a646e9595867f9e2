import {
  charMessages, classifyLocalKey, encodeInput, isEchoOfCommit, mapToMonitors, mapToRemote, sendableCode, sendKeysMessages, wheelAmount,
  type InputMessage, type KeyLike,
} from "./input";

const hex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, "0")).join(" ");

describe("input messages", () => {
  it.each<[string, InputMessage, string]>([
    ["move", { t: "move", x: 258, y: 3 }, "01 01 02 00 03"],
    ["button", { t: "button", button: 2, down: true }, "02 02 01"],
    ["wheel", { t: "wheel", vertical: true, delta: -120 }, "03 01 ff 88"],
    ["key", { t: "key", code: "KeyA", down: false }, "04 00 04 4b 65 79 41"],
    ["character", { t: "char", cp: 0xd55c, down: true }, "05 01 00 00 d5 5c"],
    ["release all", { t: "releaseAll" }, "06"],
    ["lock keys", { t: "locks", state: 6 }, "07 06"],
    ["resync", { t: "resync" }, "08"],
    ["resize", { t: "resize", width: 1000, height: 800, scale: 150 }, "09 03 e8 03 20 00 96"],
    ["clipboard", { t: "clipboard", text: "é" }, "0a 00 00 00 02 c3 a9"],
    ["sound", { t: "audio", on: true }, "0b 01"],
  ])("writes %s", (_name, message, want) => {
    expect(hex(encodeInput([message]))).toBe(want);
  });

  it("joins the messages of one event into one buffer, in order", () => {
    expect(hex(encodeInput([{ t: "move", x: 1, y: 2 }, { t: "button", button: 0, down: true }]))).toBe("01 00 01 00 02 02 00 01");
  });

  it("presses send-keys in order and releases them in reverse", () => {
    expect(sendKeysMessages(["ControlLeft", "AltLeft", "Delete"]).map((m) => (m.t === "key" ? `${m.code}${m.down ? "+" : "-"}` : ""))).toEqual([
      "ControlLeft+", "AltLeft+", "Delete+", "Delete-", "AltLeft-", "ControlLeft-",
    ]);
  });
});

describe("keys and characters", () => {
  it.each([
    ["KeyA", true], ["Unidentified", false], ["", false], ["x".repeat(255), true], ["x".repeat(256), false], ["Key A", false], ["Ключ", false],
  ])("%j is sendable: %s", (code, want) => {
    expect(sendableCode(code)).toBe(want);
  });

  it("sends characters as press and release pairs, without controls, DEL or lone surrogates", () => {
    expect(charMessages("a\n\x7f\ud800😀").map((m) => (m.t === "char" ? `${m.cp.toString(16)}${m.down ? "+" : "-"}` : ""))).toEqual([
      "61+", "61-", "1f600+", "1f600-",
    ]);
    expect(charMessages("\t")).toEqual([]);
  });

  const key = (k: Partial<KeyLike>): KeyLike => ({
    key: "a", code: "KeyA", ctrlKey: false, metaKey: false, altKey: false, getModifierState: () => false, ...k,
  });
  it.each<[string, Partial<KeyLike>, string]>([
    ["a letter", {}, "text"],
    ["Ctrl+C", { key: "c", code: "KeyC", ctrlKey: true }, "key"],
    ["Enter", { key: "Enter", code: "Enter" }, "key"],
    ["an emoji key", { key: "😀" }, "text"],
    ["a composing key", { isComposing: true }, "ignore"],
    ["key code 229", { keyCode: 229 }, "ignore"],
    ["the Hangul key", { key: "HangulMode", code: "Lang1" }, "ignore"],
    ["Alt+x", { altKey: true }, "key"],
    ["AltGr+q", { key: "@", altKey: true, getModifierState: (m) => m === "AltGraph" }, "text"],
  ])("local input method: %s is %s", (_name, k, want) => {
    expect(classifyLocalKey(key(k))).toBe(want);
  });

  it("drops the browser's echo of a committed non-ASCII text within 50 ms only", () => {
    const commit = { text: "한", at: 1000 };
    expect(isEchoOfCommit("한", commit, 1050)).toBe(true);
    expect(isEchoOfCommit("한", commit, 1051)).toBe(false);
    expect(isEchoOfCommit("a", { text: "a", at: 1000 }, 1010)).toBe(false);
  });
});

describe("pointer", () => {
  it.each([
    ["a pixel delta", 0.3, 0, true, 0],
    ["scrolling down a line", 3, 1, true, -120],
    ["a page sideways", 1, 2, false, 360],
    ["a huge delta", 1e9, 0, true, -32768],
  ])("wheel: %s", (_name, delta, mode, vertical, want) => {
    expect(wheelAmount(delta, mode, vertical)).toBe(want);
  });

  it("maps into the remote desktop, clamped, and to 0, 0 without a size", () => {
    const box = { left: 10, top: 20, width: 500, height: 250 };
    expect(mapToRemote(260, 145, box, 1000, 500)).toEqual({ x: 500, y: 250 });
    expect(mapToRemote(5000, -5, box, 1000, 500)).toEqual({ x: 999, y: 0 });
    expect(mapToRemote(260, 145, box, 0, 500)).toEqual({ x: 0, y: 0 });
  });

  it("maps a pointer in the gap between two monitors to the nearer monitor's edge", () => {
    const tiles = [
      { box: { left: 0, top: 0, width: 100, height: 100 }, x: 0, y: 0, w: 1920, h: 1080 },
      { box: { left: 110, top: 0, width: 100, height: 100 }, x: 1920, y: 0, w: 1920, h: 1080 },
    ];
    expect(mapToMonitors(108, 50, tiles)).toEqual({ x: 1920, y: 540 });
    expect(mapToMonitors(102, 50, tiles)).toEqual({ x: 1919, y: 540 });
    expect(mapToMonitors(0, 0, [])).toEqual({ x: 0, y: 0 });
  });
});
