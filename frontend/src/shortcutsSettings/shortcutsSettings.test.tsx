import { act, fireEvent, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import "../terminalSettings/register";
import "./registerSettings";
import { settle } from "../test/frameHarness";
import { openSettingsPage, saveSettings, settingRow } from "../test/settingsHarness";

beforeEach(() => {
  localStorage.clear();
  applyLanguage("en");
});

const row = (key: string) => within(settingRow(`shortcut.${key}`));

async function record(key: string, press: { key: string; code?: string; ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean }, which = 0) {
  const button = row(key).getAllByRole("button", { name: /^Change/ })[which]!;
  await act(async () => {
    fireEvent.click(button);
    await settle();
  });
  const recorder = row(key).getByRole("button", { name: "Press the keys…" });
  await act(async () => {
    fireEvent.keyDown(recorder, { key: "Control" });
    fireEvent.keyDown(recorder, press);
    await settle();
  });
}

const chords = (key: string) => [...settingRow(`shortcut.${key}`).querySelectorAll("kbd")].map((k) => k.textContent);

describe("Settings > Shortcuts", () => {
  it("records a chord for a command, shows the default it replaced and saves it as the binding", async () => {
    const h = await openSettingsPage("shortcuts");
    expect(chords("paletteOpen")).toEqual(["Ctrl+K", "Ctrl+Shift+P"]);
    expect(chords("tabGoto")).toEqual(["Alt+1–9"]);

    await record("paletteOpen", { key: "j", code: "KeyJ", ctrlKey: true, shiftKey: true });
    expect(chords("paletteOpen")).toEqual(["Ctrl+Shift+J", "Ctrl+Shift+P"]);
    expect(row("paletteOpen").getByText("Default: Ctrl+K / Ctrl+Shift+P")).toBeTruthy();

    await record("tabGoto", { key: "3", code: "Digit3", ctrlKey: true });
    expect(chords("tabGoto")).toEqual(["Ctrl+1–9"]);

    const sent = await saveSettings<{ keybindings: Record<string, string> }>(h);
    expect(sent.keybindings).toEqual({ paletteOpen: "Ctrl+Shift+J", tabGoto: "Ctrl+3" });
  });

  it.each<[string, { key: string; code?: string; ctrlKey?: boolean; shiftKey?: boolean; altKey?: boolean }, string]>([
    ["paletteOpen", { key: "c", code: "KeyC", ctrlKey: true }, "This key is used for Copy."],
    ["paletteOpen", { key: "q", code: "KeyQ" }, "Letters, digits and symbols need Ctrl or Alt."],
    ["termFind", { key: "f", code: "KeyF", ctrlKey: true }, "Terminal programs use this key. Choose a key with Ctrl+Shift."],
    ["tabGoto", { key: "g", code: "KeyG", altKey: true }, "The keys must end in a digit from 1 to 9; each tab then takes its own digit."],
  ])("refuses a chord it cannot take for %s, keeps recording and changes nothing", async (key, press, message) => {
    const h = await openSettingsPage("shortcuts");
    const before = chords(key);
    await record(key, press);
    expect(row(key).getByRole("alert").textContent).toBe(message);
    expect(row(key).getByRole("button", { name: "Press the keys…" })).toBeTruthy();
    expect(chords(key)).toEqual(before);
    expect(h.dialog.querySelector(".settings-savebar")).toBeNull();
  });

  it("warns of a clash on both rows and in the save bar, and Reset and Reset all put the defaults back", async () => {
    const h = await openSettingsPage("shortcuts");
    await record("sidebarToggle", { key: "k", code: "KeyK", ctrlKey: true });
    for (const key of ["paletteOpen", "sidebarToggle"]) {
      expect(settingRow(`shortcut.${key}`).querySelector(".sk-clash")?.textContent).toMatch(/^Same key \(Ctrl\+K\) as: /);
    }
    const bar = h.dialog.querySelector(".settings-savebar")!;
    expect(bar.textContent).toContain("they use the same key (Ctrl+K)");
    expect(within(bar as HTMLElement).getByRole("button", { name: "Save" })).toHaveProperty("disabled", true);

    await act(async () => {
      fireEvent.click(row("sidebarToggle").getByRole("button", { name: "Reset" }));
      await settle();
    });
    expect(chords("sidebarToggle")).toEqual(["Ctrl+B", "Ctrl+Shift+B"]);
    expect(h.dialog.querySelector(".sk-clash")).toBeNull();

    await record("helpGuide", { key: "F2" });
    await act(async () => {
      fireEvent.click(row("fileNewServer").getByRole("button", { name: "Remove" }));
      fireEvent.click(row("paletteOpen").getAllByRole("button", { name: "Remove" })[1]!);
      await settle();
    });
    expect(chords("paletteOpen")).toEqual(["Ctrl+K"]);
    expect(chords("helpGuide")).toEqual(["F2"]);
    const resetAll = within(h.dialog).getByRole("button", { name: "Reset all" });
    await act(async () => {
      fireEvent.click(resetAll);
      await settle();
    });
    expect(chords("paletteOpen")).toEqual(["Ctrl+K", "Ctrl+Shift+P"]);
    expect(chords("helpGuide")).toEqual(["F1"]);
    expect(resetAll).toHaveProperty("disabled", true);
  });

  it("stops recording on Escape without closing the page or changing the chord", async () => {
    const h = await openSettingsPage("shortcuts");
    await act(async () => {
      fireEvent.click(row("tabClose").getAllByRole("button", { name: /^Change/ })[0]!);
      await settle();
    });
    const recorder = row("tabClose").getByRole("button", { name: "Press the keys…" });
    expect(recorder.hasAttribute("data-esc-own")).toBe(true);
    await act(async () => {
      fireEvent.keyDown(recorder, { key: "Escape" });
      await settle();
    });
    expect(row("tabClose").queryByRole("button", { name: "Press the keys…" })).toBeNull();
    expect(chords("tabClose")).toEqual(["Ctrl+W", "Ctrl+Shift+W"]);
    expect(h.dialog.isConnected).toBe(true);
  });

  it("shows the fixed shortcuts with nothing to change, in Korean too", async () => {
    await openSettingsPage("shortcuts");
    act(() => applyLanguage("ko"));
    const fixed = settingRow("shortcuts.fixed");
    expect(fixed.textContent).toContain("바꿀 수 없는 단축키");
    expect(fixed.textContent).toContain("터미널에서 복사와 붙여넣기");
    expect([...fixed.querySelectorAll("kbd")].map((k) => k.textContent)).toEqual(expect.arrayContaining(["Ctrl+Shift+C", "Alt+F4"]));
    expect(within(fixed).queryByRole("button")).toBeNull();
  });
});
