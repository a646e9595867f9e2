import { cleanup, fireEvent, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { registerSettingsSection } from "../settings/SettingsContext";
import type { FakeBackend } from "../test/fakeBackend";
import { openSettingsPage, saveSettings, settingRow } from "../test/settingsHarness";
import { terminalDefaults } from "./fields";
import { TERMINAL_SECTIONS, TerminalKeysSection } from "./TerminalSettingsSections";
import { choose } from "../test/choose";

let backend: FakeBackend;
let removers: (() => void)[] = [];

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
  removers = TERMINAL_SECTIONS.map(([groupKey, Component]) => registerSettingsSection({ category: "terminal", groupKey, Component }));
  removers.push(registerSettingsSection({ category: "shortcuts", groupKey: "settings.group.terminalKeys", Component: TerminalKeysSection }));
});

afterEach(() => {
  // Unmount first: removing a section re-renders a mounted settings page.
  cleanup();
  removers.forEach((r) => r());
});

interface Options {
  readonly platform?: string;
  readonly terminal?: Record<string, unknown>;
  readonly top?: Record<string, unknown>;
  readonly policy?: Record<string, unknown>;
  readonly themes?: unknown[];
  readonly category?: "terminal" | "shortcuts";
}

async function openTerminalPage(options: Options = {}) {
  const page = await openSettingsPage(options.category ?? "terminal", {
    "window:info": { platform: options.platform ?? "linux", titleBar: "custom", maximized: false, kind: "full" },
    "settings:load": { ui: { language: "en" }, fontSize: 14, ...options.top, terminal: { ...terminalDefaults(options.platform), ...options.terminal } },
    "policy:get": options.policy ?? { active: false, locked: [] },
    "settings:userThemes": options.themes ?? [],
  });
  backend = page.backend;
  return page.dialog;
}

const row = settingRow;

const saved = (dialog: HTMLElement) => saveSettings({ backend, dialog });

const terminalOf = (doc: Record<string, unknown>) => doc.terminal as Record<string, unknown>;

describe("terminal settings page", () => {
  it.each<[string, string, boolean]>([
    ["linux", "primary", false],
    ["win32", "clipboard", true],
  ])("turns middle-click paste on as the platform's source (%s)", async (platform, stored, foreign) => {
    const dialog = await openTerminalPage({ platform, terminal: { middleClickPaste: "off" } });
    const source = within(row("terminal.middleClickSource")).getByRole("combobox");
    expect((source as HTMLSelectElement).disabled).toBe(true);
    fireEvent.click(within(row("terminal.middleClickPaste")).getByRole("switch"));
    expect(row("terminal.middleClickSource").querySelector("fieldset")!.disabled).toBe(foreign);
    expect(within(row("terminal.middleClickSource")).queryByText(/only on Linux/) !== null).toBe(foreign);
    expect(terminalOf(await saved(dialog)).middleClickPaste).toBe(stored);
  });

  it("uses the theme's line height until the switch is turned off, then stores 1.2", async () => {
    const dialog = await openTerminalPage({ terminal: { lineHeight: null } });
    const r = row("terminal.lineHeight");
    const number = within(r).getByRole("textbox") as HTMLInputElement;
    expect(number.value).toBe("1.2");
    expect(number.disabled).toBe(true);
    fireEvent.click(within(r).getByRole("switch", { name: "Use the theme's line height" }));
    expect(number.disabled).toBe(false);
    fireEvent.keyDown(number, { key: "ArrowUp" });
    expect(terminalOf(await saved(dialog)).lineHeight).toBe(1.25);
  });

  it("shows the paste threshold in KB and stores bytes; clamps on leaving the field", async () => {
    const dialog = await openTerminalPage();
    const field = within(row("terminal.pasteLargeBytes")).getByRole("textbox") as HTMLInputElement;
    expect(field.value).toBe("5");
    fireEvent.change(field, { target: { value: "3" } });
    expect(terminalOf(await saved(dialog)).pasteLargeBytes).toBe(3072);
    fireEvent.change(field, { target: { value: "99999" } });
    fireEvent.blur(field);
    expect(field.value).toBe("10240");
    fireEvent.change(field, { target: { value: "x" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(field.value).toBe("10240");
    expect(terminalOf(await saved(dialog)).pasteLargeBytes).toBe(10240 * 1024);
  });

  it("warns about memory above 50,000 scrollback lines", async () => {
    await openTerminalPage({ terminal: { scrollback: 60000 } });
    expect(within(row("terminal.scrollback")).getByText(/Above 50,000 lines each tab uses a lot of memory/)).toBeTruthy();
    const field = within(row("terminal.scrollback")).getByRole("textbox");
    fireEvent.change(field, { target: { value: "20000" } });
    expect(within(row("terminal.scrollback")).queryByText(/Above 50,000/)).toBeNull();
  });

  it("stores a custom encoding lower-cased and refuses a label the decoder does not know", async () => {
    const dialog = await openTerminalPage();
    const r = row("terminal.encoding");
    choose(within(r).getByRole("combobox"), "\u0000custom");
    const input = within(r).getByRole("textbox", { name: "Character encoding custom value" });
    fireEvent.change(input, { target: { value: "EUC-KR" } });
    expect(terminalOf(await saved(dialog)).encoding).toBe("euc-kr");
    fireEvent.change(input, { target: { value: "klingon-8" } });
    expect(within(r).getByText("This value can't be used.")).toBeTruthy();
    expect(input.getAttribute("aria-invalid")).toBe("true");
    choose(within(row("terminal.termType")).getByRole("combobox"), "vt220");
    const doc = terminalOf(await saved(dialog));
    expect([doc.encoding, doc.termType]).toEqual(["euc-kr", "vt220"]);
  });

  it("starts a preset field afresh when the edit copy is undone", async () => {
    const dialog = await openTerminalPage();
    const r = row("terminal.encoding");
    choose(within(r).getByRole("combobox"), "\u0000custom");
    fireEvent.change(within(r).getByRole("textbox"), { target: { value: "big5" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Undo" }));
    expect((within(r).getByRole("combobox") as HTMLSelectElement).value).toBe("utf-8");
    expect(within(r).queryByRole("textbox")).toBeNull();
  });

  it("opens a custom value as the custom entry with its text", async () => {
    await openTerminalPage({ terminal: { termType: "xterm-kitty" } });
    const r = row("terminal.termType");
    expect((within(r).getByRole("combobox") as HTMLSelectElement).value).toBe("\u0000custom");
    expect((within(r).getByRole("textbox") as HTMLInputElement).value).toBe("xterm-kitty");
  });

  it("locks the whole text log group when the policy pins terminal.textLog", async () => {
    await openTerminalPage({ policy: { active: true, locked: ["terminal.textLog"], message: "Set by IT" } });
    for (const id of ["terminal.textLog", "terminal.textLogDir", "terminal.textLogPattern", "terminal.textLogTimestamps"]) {
      expect(row(id).querySelector("fieldset")!.disabled, id).toBe(true);
      expect(within(row(id)).getByText("Admin policy").getAttribute("data-tip")).toBe("Set by IT");
    }
    expect(row("terminal.bell").querySelector("fieldset")!.disabled).toBe(false);
  });

  it("shows every row the policy locks disabled with the policy's value and note, in the category and in a search", async () => {
    const keys = Object.keys(terminalDefaults());
    const dialog = await openTerminalPage({
      terminal: { fontSize: 16 }, policy: { active: true, locked: keys.map((k) => `terminal.${k}`), message: "Set by IT" },
    });
    const lockedRow = (id: string) => {
      expect(row(id).querySelector("fieldset")!.disabled, id).toBe(true);
      expect(within(row(id)).getByText("Admin policy").getAttribute("data-tip"), id).toBe("Set by IT");
    };
    const shown = keys.map((k) => `terminal.${k}`).filter((id) => document.querySelector(`[data-setting-row="${id}"]`));
    expect(shown).toContain("terminal.duplicateKeepsCwd");
    shown.forEach(lockedRow);
    const size = () => (within(row("terminal.fontSize")).getByRole("textbox") as HTMLInputElement).value;
    expect(size()).toBe("16");
    fireEvent.change(within(dialog).getByRole("searchbox", { name: "Search settings" }), { target: { value: "font size" } });
    lockedRow("terminal.fontSize");
    expect(size()).toBe("16");
  });

  it("disables the notification rows that depend on notifications", async () => {
    await openTerminalPage({ terminal: { notify: true, notifyOs: false } });
    const disabled = (id: string) => row(id).querySelector("input")!.disabled;
    expect([disabled("terminal.notifyOs"), disabled("terminal.notifyShowText")]).toEqual([false, true]);
    fireEvent.click(within(row("terminal.notify")).getByRole("switch"));
    expect(["terminal.bellNotify", "terminal.notifyOs", "terminal.notifyShowText", "terminal.notifyLongSec"].map(disabled)).toEqual([true, true, true, true]);
  });

  it("stores the chosen weights, cut separators and the top-level font size", async () => {
    const dialog = await openTerminalPage();
    choose(within(row("terminal.fontWeight")).getByRole("combobox"), "300");
    choose(within(row("terminal.fontWeightBold")).getByRole("combobox"), "bold");
    fireEvent.change(within(row("terminal.wordSeparators")).getByRole("textbox"), { target: { value: "x".repeat(70) } });
    fireEvent.change(within(row("terminal.fontSize")).getByRole("textbox"), { target: { value: "16" } });
    fireEvent.click(within(row("terminal.duplicateMode")).getByRole("button", { name: "Same connection" }));
    const doc = await saved(dialog);
    const term = terminalOf(doc);
    expect([term.fontWeight, term.fontWeightBold, (term.wordSeparators as string).length, doc.fontSize, term.duplicateMode]).toEqual([300, "bold", 64, 16, "shared"]);
  });

  it("names the theme's terminal size unless theme fonts are off", async () => {
    const theme = { id: "big", name: "Big", font: { terminalSize: 18 } };
    await openTerminalPage({ top: { themeId: "big" }, themes: [theme] });
    expect(within(row("terminal.fontSize")).getByText(/Using the size 18 set by the current theme/)).toBeTruthy();
    fireEvent.click(within(row("terminal.useThemeFont")).getByRole("switch"));
    expect(within(row("terminal.fontSize")).queryByText(/Using the size 18/)).toBeNull();
  });

  it("edits the terminal's own keys in the Shortcuts category", async () => {
    const dialog = await openTerminalPage({ category: "shortcuts", terminal: { copyKeys: "smart" } });
    expect(within(row("terminal.copyKeys")).getByText(/Ctrl\+C copies while text is selected/)).toBeTruthy();
    fireEvent.click(within(row("terminal.copyKeys")).getByRole("button", { name: "Ctrl+Shift+C / Ctrl+Shift+V" }));
    fireEvent.click(within(row("terminal.ctrlW")).getByRole("button", { name: "Close the tab" }));
    fireEvent.click(within(row("terminal.disconnectKeys")).getByRole("button", { name: "Off" }));
    const term = terminalOf(await saved(dialog));
    expect([term.copyKeys, term.ctrlW, term.disconnectKeys]).toEqual(["shift", "closeTab", false]);
  });
});
