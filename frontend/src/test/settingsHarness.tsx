import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { createFacade } from "../ipc/facade";
import { FrameProvider } from "../frame/FrameContext";
import { FrameStore } from "../frame/store";
import { SettingsPage } from "../settings/SettingsPage";
import type { SettingsCategoryId } from "../settings/settingsIndex";
import { ToastProvider } from "../ui/toast";
import { installFakeBackend, type FakeBackend } from "./fakeBackend";
import { answerStart, settle } from "./frameHarness";

export interface SettingsPageHarness {
  readonly backend: FakeBackend;
  readonly store: FrameStore;
  /** The settings dialog. */
  readonly dialog: HTMLElement;
}

/** A started frame over a fake back end (answers over the start defaults) with the settings page open at a category. */
export async function openSettingsPage(category: SettingsCategoryId, answers: Record<string, unknown> = {}): Promise<SettingsPageHarness> {
  const backend = installFakeBackend();
  answerStart(backend, answers);
  const store = new FrameStore(createFacade());
  await store.start();
  await settle();
  render(
    <ToastProvider>
      <FrameProvider value={store}>
        <SettingsPage />
      </FrameProvider>
    </ToastProvider>,
  );
  await act(async () => {
    await store.openSettings({ category });
    await settle();
  });
  return { backend, store, dialog: screen.getByRole("dialog", { name: "Settings" }) };
}

/** The settings row with this id. */
export function settingRow(id: string): HTMLElement {
  const el = document.querySelector<HTMLElement>(`[data-setting-row="${id}"]`);
  if (!el) throw new Error(`no row ${id}`);
  return el;
}

/** Presses Save and gives the document the page sent. */
export async function saveSettings<T = Record<string, unknown>>({ backend, dialog }: Pick<SettingsPageHarness, "backend" | "dialog">): Promise<T> {
  await act(async () => {
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await settle();
  });
  return backend.callsOf("settings:save").at(-1)![0] as T;
}
