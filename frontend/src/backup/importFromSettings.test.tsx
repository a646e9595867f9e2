import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { App } from "../App";
import { applyLanguage } from "../i18n";
import { installFacade } from "../ipc/install";
import { registerSettingsSection, SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import "./register";
import "./registerSettings";

let backend: FakeBackend;

/** An edit, so that the page has unsaved changes to ask about. */
function FontSection() {
  const { values, update } = useSettings();
  return (
    <SettingsSection category="appearance" groupKey="settings.group.scale">
      <SettingRow id="test.fontSize">
        <input aria-label="font size" value={String(values.fontSize ?? 13)} onChange={(e) => update((s) => ({ ...s, fontSize: Number(e.target.value) }))} />
      </SettingRow>
    </SettingsSection>
  );
}

const press = (key: string, target: Element, init: KeyboardEventInit = {}) =>
  act(() => {
    fireEvent.keyDown(target, { key, ...init });
    fireEvent.keyUp(target, { key, ...init });
  });
const dialog = (name: string) => screen.queryByRole("dialog", { name });

async function openBackupPage(before?: (settings: HTMLElement) => void) {
  backend = installFakeBackend();
  answerStart(backend, {
    "settings:load": { fontSize: 13, ui: { language: "en" } },
    "backup:chooseSource": "/home/u/a.orbackup",
    "backup:preview": { kind: "needsPassword" },
    "backup:list": [],
  });
  delete window.varnhelm;
  installFacade();
  render(<App />);
  await act(() => settle());
  await press(",", document.body, { ctrlKey: true });
  await act(() => settle());
  const settings = await screen.findByRole("dialog", { name: "Settings" });
  before?.(settings);
  fireEvent.click(within(settings).getByRole("button", { name: "Backup and restore" }));
  await act(() => settle());
  return settings;
}

const chooseFile = async (settings: HTMLElement) => {
  await act(async () => {
    fireEvent.click(within(settings.querySelector<HTMLElement>('[data-setting-row="backup.import"]')!).getByRole("button", { name: "Choose file" }));
    await settle();
  });
  await act(() => settle());
};

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});
afterEach(cleanup);

describe("a backup file chosen on the settings page", () => {
  it("comes to the front: the page closes and the file password prompt is the one Escape closes", async () => {
    const settings = await openBackupPage();
    await chooseFile(settings);
    expect(dialog("Settings")).toBeNull();
    const prompt = await screen.findByRole("dialog", { name: "File password" });
    expect(prompt.contains(document.activeElement)).toBe(true);

    await press("Escape", document.activeElement!);
    // The prompt closes once its answer has gone back: waited for, as a busy
    // machine may take longer than a few rounds of promises.
    await waitFor(() => expect(dialog("File password")).toBeNull());
    expect(document.querySelectorAll("[role=dialog]")).toHaveLength(0);
  });

  it("asks first about unsaved settings; kept editing, no import opens behind the page", async () => {
    const off = registerSettingsSection({ category: "appearance", groupKey: "settings.group.scale", Component: FontSection });
    try {
      let settings = await openBackupPage((page) => {
        fireEvent.click(within(page).getByRole("button", { name: "Appearance and theme" }));
        fireEvent.change(within(page).getByLabelText("font size"), { target: { value: "15" } });
      });
      await chooseFile(settings);
      const question = screen.getByRole("dialog", { name: "Unsaved changes" });
      expect(dialog("File password")).toBeNull();

      // Escape closes the question only: the page stays, with its edit, and nothing was opened.
      await press("Escape", within(question).getAllByRole("button")[0]!);
      await act(() => settle());
      expect([dialog("Unsaved changes"), dialog("File password")]).toEqual([null, null]);
      settings = screen.getByRole("dialog", { name: "Settings" });
      expect(within(settings).getByText("You have unsaved changes.")).toBeTruthy();
      expect(backend.callsOf("backup:preview")).toEqual([]);

      await chooseFile(settings);
      await act(async () => {
        fireEvent.click(within(screen.getByRole("dialog", { name: "Unsaved changes" })).getByRole("button", { name: "Don't save" }));
        await settle();
      });
      await act(() => settle());
      expect(dialog("Settings")).toBeNull();
      expect(await screen.findByRole("dialog", { name: "File password" })).toBeTruthy();
    } finally {
      off();
    }
  });
});
