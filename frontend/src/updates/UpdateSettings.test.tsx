import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { openSettingsPage, saveSettings, settingRow } from "../test/settingsHarness";
import { settle } from "../test/frameHarness";
import "./registerSettings";
import { choose, optionsOf } from "../test/choose";

beforeEach(() => applyLanguage("en"));
afterEach(cleanup);

const idle = { phase: "idle", currentVersion: "1.0.0", installMethod: "manual" };
const channelChoices = () =>
  optionsOf(within(settingRow("updates.channel")).getByRole("combobox")).map((o) => o.dataset.value);

describe("update settings group", () => {
  it("keeps the rows off while updates are off and saves what was turned on", async () => {
    const page = await openSettingsPage("updates", {
      "updates:status": idle,
      "settings:load": { ui: { language: "en" }, terminal: {}, updates: { enabled: false, channel: "stable", checkIntervalHours: 24 } },
    });
    const channel = within(settingRow("updates.channel")).getByRole("combobox") as HTMLSelectElement;
    expect(channel.disabled).toBe(true);
    await act(async () => {
      fireEvent.click(within(settingRow("updates.enabled")).getByRole("switch"));
      await settle();
    });
    expect(channel.disabled).toBe(false);
    expect(channelChoices()).toEqual(["stable", "beta"]);
    choose(channel, "beta");
    await act(async () => {
      fireEvent.click(within(settingRow("updates.autoDownload")).getByRole("switch"));
      await settle();
    });
    const saved = await saveSettings(page);
    expect(saved.updates).toMatchObject({ enabled: true, channel: "beta", checkIntervalHours: 24, autoDownload: true });
    // The panel sits in the group below.
    expect(within(settingRow("updates.status")).getByRole("button", { name: "Check for updates" })).toBeTruthy();
    expect(screen.getByText("Not checked yet. You can turn on automatic checks above.")).toBeTruthy();
  });

  it("offers the preview channel only when the status allows it or it is chosen", async () => {
    await openSettingsPage("updates", {
      "updates:status": { ...idle, previewChannel: true },
      "settings:load": { ui: { language: "en" }, terminal: {}, updates: { enabled: true } },
    });
    expect(channelChoices()).toEqual(["stable", "beta", "preview"]);
    cleanup();
    await openSettingsPage("updates", {
      "updates:status": idle,
      "settings:load": { ui: { language: "en" }, terminal: {}, updates: { enabled: true, channel: "preview" } },
    });
    expect(channelChoices()).toEqual(["stable", "beta", "preview"]);
  });

  it("locks a row the policy locks", async () => {
    await openSettingsPage("updates", {
      "updates:status": idle,
      "policy:get": { active: true, locked: ["updates.checkIntervalHours"] },
      "settings:load": { ui: { language: "en" }, terminal: {}, updates: { enabled: true } },
    });
    expect(within(settingRow("updates.interval")).getByRole("spinbutton").closest("fieldset")!.disabled).toBe(true);
    expect((within(settingRow("updates.channel")).getByRole("combobox") as HTMLSelectElement).disabled).toBe(false);
  });
});
