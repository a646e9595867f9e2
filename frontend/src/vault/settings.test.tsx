import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import { FrameProvider } from "../frame/FrameContext";
import { FrameStore } from "../frame/store";
import { registerAction } from "../frame/registrations";
import { registerSettingsSection } from "../settings/SettingsContext";
import { SettingsPage } from "../settings/SettingsPage";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { ToastProvider } from "../ui/toast";
import { VaultSettingsSection } from "./VaultSettings";

let backend: FakeBackend;
let off: () => void;

beforeEach(() => {
  applyLanguage("en");
  off = registerSettingsSection({ category: "security", groupKey: "settings.group.vault", Component: VaultSettingsSection });
});
afterEach(() => act(() => off()));

async function openPage(vault: Record<string, unknown>, policy: Record<string, unknown> = { active: false, locked: [] }) {
  backend = installFakeBackend();
  answerStart(backend, { "settings:load": { ui: { language: "en" }, vault }, "policy:get": policy });
  const store = new FrameStore(createFacade());
  await store.start();
  await settle();
  render(<ToastProvider><FrameProvider value={store}><SettingsPage /></FrameProvider></ToastProvider>);
  await act(async () => {
    await store.openSettings({ category: "security" });
    await settle();
  });
  return screen.getByRole("dialog", { name: "Settings" });
}
const row = (id: string) => document.querySelector<HTMLElement>(`[data-setting-row="${id}"]`)!;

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
    expect([...select.options].map((o) => o.textContent)).toEqual(["5 minutes", "10 minutes"]);
    expect(within(row("vault.autoLock.idle")).getByText(/Admin policy limits this to 10 minutes/)).toBeTruthy();
  });

  it("writes the idle minutes into autoLock with offerSave, and the reminder switch as its opposite", async () => {
    const dialog = await openPage({ autoLock: { onMinimize: true } });
    const select = within(row("vault.autoLock.idle")).getByRole("combobox") as HTMLSelectElement;
    expect(select.value).toBe("15");
    fireEvent.change(select, { target: { value: "0" } });
    fireEvent.click(within(row("vault.recoveryNotice")).getByRole("switch"));
    expect((within(row("vault.autoLock.osLock")).getByRole("switch") as HTMLInputElement).checked).toBe(true);
    await act(async () => {
      fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
      await settle();
    });
    const saved = backend.callsOf("settings:save").at(-1)![0] as { vault: Record<string, unknown> };
    expect(saved.vault).toEqual({ autoLock: { onMinimize: true, idleMinutes: 0 }, offerSave: true, recoveryNoticeDismissed: true });
  });
});
