import { applyLanguage } from "../i18n";
import { readText } from "../storage/local";
import { settle, startedStore } from "../test/frameHarness";
import type { KeyPress } from "./keys";
import { offerPasteHint, wantsPasteHint } from "./pasteHint";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

const press = (over: Partial<KeyPress>): KeyPress => ({
  key: "v", code: "KeyV", ctrlKey: true, shiftKey: false, altKey: false, metaKey: false, repeat: false, isComposing: false, ...over,
});

describe("paste-key hint", () => {
  it.each([
    ["plain Ctrl+V", press({}), "shift", false, true],
    ["Ctrl+V on a Korean layout", press({ key: "ㅍ" }), "shift", false, true],
    ["a held key", press({ repeat: true }), "shift", false, false],
    ["Ctrl+Shift+V", press({ shiftKey: true }), "shift", false, false],
    ["Ctrl+Alt+V", press({ altKey: true }), "shift", false, false],
    ["smart keys, where Ctrl+V pastes", press({}), "smart", false, false],
    ["macOS", press({}), "shift", true, false],
  ] as const)("%s → %s", (_name, p, keys, mac, wanted) => {
    expect(wantsPasteHint(p, keys, mac)).toBe(wanted);
  });

  it("shows once, and its action makes Ctrl+V paste", async () => {
    const { backend, store, toasts } = await startedStore();
    offerPasteHint(store);
    offerPasteHint(store);
    expect(readText("varnhelm.pasteHint.shown")).toBe("1");
    expect(toasts).toHaveLength(1);
    expect(toasts[0]).toMatchObject({ tone: "info", text: "Paste with Ctrl+Shift+V.", duration: 12000, action: { label: "Switch to Ctrl+V" } });
    toasts[0]!.action!.run();
    await settle();
    expect(backend.callsOf("settings:save").at(-1)?.[0]).toMatchObject({ terminal: { copyKeys: "smart" } });
    expect(toasts[1]).toEqual({ tone: "success", text: "Ctrl+V now pastes. Ctrl+C copies when text is selected." });
  });

  it("leaves the switch out while the policy locks the copy keys", async () => {
    const { store, toasts } = await startedStore({ "policy:get": { active: true, locked: ["terminal.copyKeys"] } });
    offerPasteHint(store);
    expect(toasts).toEqual([{ tone: "info", text: "Paste with Ctrl+Shift+V.", duration: 12000 }]);
  });
});
