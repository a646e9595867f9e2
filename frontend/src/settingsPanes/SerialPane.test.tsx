import { act, fireEvent, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { registerSettingsSection } from "../settings/SettingsContext";
import { settle } from "../test/frameHarness";
import { openSettingsPage, saveSettings, settingRow } from "../test/settingsHarness";
import { SerialSection, storedTimestampFormat } from "./SerialPane";
import { choose } from "../test/choose";

let remove: () => void = () => undefined;
beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
  remove = registerSettingsSection({ category: "terminal", groupKey: "settings.group.serial", Component: SerialSection });
});
afterEach(() => remove());

const selectIn = (id: string, name: string) => within(settingRow(id)).getByRole("combobox", { name }) as HTMLSelectElement;

describe("serial defaults", () => {
  it("shows the built-in defaults, stores each change in the serial section and removes a blank timestamp format", async () => {
    const page = await openSettingsPage("terminal", { "settings:load": { ui: { language: "en" }, serial: { timestampFormat: "[%H:%M] " } } });
    expect(selectIn("serial.baud", "Default baud rate").value).toBe("9600");
    expect(within(settingRow("serial.format")).getByText("9600 8N1")).toBeTruthy();
    choose(selectIn("serial.format", "Parity"), "even");
    choose(selectIn("serial.format", "Data bits"), "7");
    await act(async () => {
      fireEvent.change(within(settingRow("serial.timestamps")).getByRole("textbox", { name: "Timestamp format" }), { target: { value: "   " } });
      await settle();
    });
    expect(within(settingRow("serial.format")).getByText("9600 7E1")).toBeTruthy();
    const doc = await saveSettings<{ serial: Record<string, unknown> }>(page);
    expect(doc.serial).toEqual({ parity: "even", dataBits: 7 });
  });

  it("offers a custom baud rate field for a rate not in the list", async () => {
    await openSettingsPage("terminal", { "settings:load": { ui: { language: "en" }, serial: { baud: 250000 } } });
    expect(selectIn("serial.baud", "Default baud rate").value).toBe("custom");
    expect((within(settingRow("serial.baud")).getByRole("textbox", { name: "Custom baud rate" }) as HTMLInputElement).value).toBe("250000");
  });

  it.each([["  ", undefined], ["[%T] ", "[%T] "], ["x".repeat(90), "x".repeat(80)]])("stores %j as %j", (text, want) => {
    expect(storedTimestampFormat(text)).toBe(want);
  });
});
