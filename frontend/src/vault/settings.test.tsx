import { act, fireEvent, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { registerAction } from "../frame/registrations";
import { registerSettingsSection } from "../settings/SettingsContext";
import type { FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { openSettingsPage, settingRow } from "../test/settingsHarness";
import { VaultSettingsSection } from "./VaultSettings";
import { choose, optionsOf } from "../test/choose";

let backend: FakeBackend;
let off: () => void;

beforeEach(() => {
  applyLanguage("en");
  off = registerSettingsSection({ category: "security", groupKey: "settings.group.vault", Component: VaultSettingsSection });
});
afterEach(() => act(() => off()));

async function openPage(vault: Record<string, unknown>, policy: Record<string, unknown> = { active: false, locked: [] }) {
  const page = await openSettingsPage("security", { "settings:load": { ui: { language: "en" }, vault }, "policy:get": policy });
  backend = page.backend;
  return page.dialog;
}
const row = settingRow;

describe("vault settings rows", () => {
  it("opens the vault from its row", async () => {
    const opened = vi.fn();
    const offAction = registerAction("tools.vault", opened);
    await openPage({});
    fireEvent.click(within(row("security.vault")).getByRole("button", { name: "Open vault" }));
    expect(opened).toHaveBeenCalledTimes(1);
    offAction();
  });

  it("shows the policy cap in place of a longer setting", async () => {
    await openPage({ autoLock: { idleMinutes: 30 } }, { active: true, locked: [], vault: { maxIdleMinutes: 10 } });
    const select = within(row("vault.autoLock.idle")).getByRole("combobox") as HTMLSelectElement;
    expect(select.value).toBe("10");
    expect(optionsOf(select).map((o) => o.textContent)).toEqual(["5 minutes", "10 minutes"]);
    expect(within(row("vault.autoLock.idle")).getByText(/Admin policy limits this to 10 minutes/)).toBeTruthy();
  });

  it("writes the idle minutes into autoLock with offerSave, and the reminder switch as its opposite", async () => {
    const dialog = await openPage({ autoLock: { onMinimize: true } });
    const select = within(row("vault.autoLock.idle")).getByRole("combobox") as HTMLSelectElement;
    expect(select.value).toBe("15");
    choose(select, "0");
    fireEvent.click(within(row("vault.recoveryNotice")).getByRole("switch", { name: "Remind me in the vault window when there is no recovery key" }));
    expect((within(row("vault.autoLock.osLock")).getByRole("switch") as HTMLInputElement).checked).toBe(true);
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
      await settle();
    });
    const saved = backend.callsOf("settings:save").at(-1)![0] as { vault: Record<string, unknown> };
    expect(saved.vault).toEqual({ autoLock: { onMinimize: true, idleMinutes: 0 }, offerSave: true, recoveryNoticeDismissed: true });
  });
});
