import type { InputMessage } from "./input";
import { RdpInput } from "./rdpInput";

let frames: (() => void)[] = [];
beforeEach(() => {
  frames = [];
  vi.stubGlobal("requestAnimationFrame", (cb: () => void) => frames.push(cb));
  vi.stubGlobal("cancelAnimationFrame", () => undefined);
});
afterEach(() => vi.unstubAllGlobals());

function setup(options: { viewOnly?: boolean; local?: boolean } = {}) {
  const target = document.createElement("canvas");
  const box = document.createElement("textarea");
  document.body.append(target, box);
  const sent: InputMessage[][] = [];
  const state = { viewOnly: options.viewOnly ?? false, local: options.local ?? false };
  const input = new RdpInput(target, box, {
    send: (m) => sent.push(m),
    enabled: () => !state.viewOnly,
    local: () => state.local,
    position: (e) => ({ x: (e as MouseEvent).clientX, y: (e as MouseEvent).clientY }),
    preview: () => undefined,
  });
  return { target, box, sent, state, input };
}

const pointer = (type: string, x: number, y: number, button = 0) =>
  Object.assign(new MouseEvent(type, { clientX: x, clientY: y, button, bubbles: true, cancelable: true }), { pointerId: 1 });
const key = (type: string, code: string, init: KeyboardEventInit = {}) =>
  new KeyboardEvent(type, { code, key: code, bubbles: true, cancelable: true, ...init });

describe("RDP input", () => {
  it("sends one position per animation frame, the last of a burst", () => {
    const { target, sent } = setup();
    for (const x of [1, 2, 3]) target.dispatchEvent(pointer("pointermove", x, 5));
    expect(sent).toEqual([]);
    frames.forEach((f) => f());
    expect(sent).toEqual([[{ t: "move", x: 3, y: 5 }]]);
  });

  it("sends the lock state, the position and the press in one buffer, the lock state only when it changed", () => {
    const { target, sent } = setup();
    target.setPointerCapture = () => undefined;
    target.dispatchEvent(pointer("pointermove", 7, 8));
    target.dispatchEvent(pointer("pointerdown", 9, 10, 2));
    target.dispatchEvent(pointer("pointerup", 9, 10, 2));
    target.dispatchEvent(pointer("pointerdown", 9, 10, 0));
    expect(sent).toEqual([
      [{ t: "locks", state: 0 }, { t: "move", x: 9, y: 10 }, { t: "button", button: 2, down: true }],
      [{ t: "move", x: 9, y: 10 }, { t: "button", button: 2, down: false }],
      [{ t: "move", x: 9, y: 10 }, { t: "button", button: 0, down: true }],
    ]);
  });

  it("sends no key for an unidentified code but still the lock state", () => {
    const { target, sent } = setup();
    target.dispatchEvent(key("keydown", "Unidentified", { modifierCapsLock: true } as KeyboardEventInit));
    expect(sent).toEqual([[{ t: "locks", state: 4 }]]);
  });

  it("releases a key held when view-only came on, and releases everything when the focus leaves", () => {
    const { target, sent, state } = setup();
    target.dispatchEvent(key("keydown", "KeyA"));
    state.viewOnly = true;
    target.dispatchEvent(key("keydown", "KeyB"));
    target.dispatchEvent(key("keyup", "KeyA"));
    target.dispatchEvent(key("keyup", "KeyB"));
    target.dispatchEvent(new FocusEvent("blur"));
    expect(sent.map((b) => b.map((m) => (m.t === "key" ? `${m.code}${m.down ? "+" : "-"}` : m.t)))).toEqual([
      ["locks", "KeyA+"], ["KeyA-"], ["releaseAll"],
    ]);
  });

  it("keeps key presses from the page", () => {
    const { target } = setup();
    const outer = vi.fn();
    document.body.addEventListener("keydown", outer);
    const e = key("keydown", "KeyW", { ctrlKey: true });
    target.dispatchEvent(e);
    document.body.removeEventListener("keydown", outer);
    expect([e.defaultPrevented, outer.mock.calls.length]).toEqual([true, 0]);
  });

  it("wheel: a tiny delta sends nothing but the position, scrolling down a negative amount", () => {
    const { target, sent } = setup();
    target.dispatchEvent(new WheelEvent("wheel", { deltaY: 0.3, clientX: 1, clientY: 1, cancelable: true }));
    target.dispatchEvent(new WheelEvent("wheel", { deltaY: 3, deltaMode: 1, clientX: 1, clientY: 1, cancelable: true }));
    expect(sent).toEqual([[{ t: "move", x: 1, y: 1 }], [{ t: "move", x: 1, y: 1 }, { t: "wheel", vertical: true, delta: -120 }]]);
  });

  it("local input method: letters arrive as characters, Ctrl+C as key codes, a composed syllable once", () => {
    const { box, sent } = setup({ local: true });
    box.dispatchEvent(key("keydown", "KeyA", { key: "a" }));
    box.dispatchEvent(new InputEvent("input", { inputType: "insertText", data: "a" }));
    box.dispatchEvent(key("keydown", "KeyC", { key: "c", ctrlKey: true }));
    box.dispatchEvent(new CompositionEvent("compositionstart"));
    box.dispatchEvent(new CompositionEvent("compositionupdate", { data: "하" }));
    box.dispatchEvent(new InputEvent("input", { inputType: "insertCompositionText", data: "하", isComposing: true }));
    box.dispatchEvent(new CompositionEvent("compositionend", { data: "한" }));
    box.dispatchEvent(new InputEvent("input", { inputType: "insertText", data: "한" }));
    const text = sent.map((b) => b.map((m) => (m.t === "char" ? `${String.fromCodePoint(m.cp)}${m.down ? "+" : "-"}` : m.t === "key" ? m.code : m.t)).join(" "));
    expect(text).toEqual(["a+ a-", "locks KeyC", "한+ 한-"]);
  });

  it("local input method: a dead key as WebKitGTK ends it (an empty end, then the composed one) sends the letter once", () => {
    const { box, sent } = setup({ local: true });
    box.dispatchEvent(new CompositionEvent("compositionstart"));
    box.dispatchEvent(new CompositionEvent("compositionupdate", { data: "´" }));
    box.dispatchEvent(new CompositionEvent("compositionend", { data: "" }));
    box.dispatchEvent(new CompositionEvent("compositionend", { data: "é" }));
    box.dispatchEvent(new InputEvent("input", { inputType: "insertText", data: "é" }));
    expect(sent).toEqual([[{ t: "char", cp: 0xe9, down: true }, { t: "char", cp: 0xe9, down: false }]]);
  });
});
