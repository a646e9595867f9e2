import { act, fireEvent, render, screen } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { FrameProvider } from "../frame/FrameContext";
import { hooksOf } from "../frame/registrations";
import { startedStore, settle } from "../test/frameHarness";
import { ThemeTab } from "./ThemeTab";

beforeEach(() => {
  applyLanguage("en");
});

const mine = { id: "mine", name: "Mine", version: 2, appearance: "light" };

async function hosted(active = true) {
  const harness = await startedStore({
    "settings:load": { ui: { language: "en" }, themeId: "mine", terminal: {} },
    "settings:userThemes": [mine],
    "themes:list": [mine, { id: "new", name: "New one", appearance: "dark" }],
    "themes:save": (doc: unknown) => [doc],
  });
  const id = (await harness.store.openSingletonTab("theme"))!;
  const tab = harness.store.getState().layout.tabs.find((t) => t.id === id)!;
  const view = render(
    <FrameProvider value={harness.store}>
      <ThemeTab tab={tab} active={active} />
    </FrameProvider>,
  );
  await act(() => settle());
  return { ...harness, id, tab, view };
}

describe("theme tab", () => {
  it("refreshes the window's list, previews while active and applies through the settings", async () => {
    const { store, backend, id, tab, view } = await hosted();
    expect(backend.callsOf("themes:list")).toHaveLength(1);
    expect(store.getState().userThemes).toHaveLength(2);
    expect(store.getState().themePreview).toMatchObject({ id: "mine", appearance: "light" });
    view.rerender(
      <FrameProvider value={store}>
        <ThemeTab tab={tab} active={false} />
      </FrameProvider>,
    );
    expect(store.getState().themePreview).toBeNull();

    fireEvent.change(screen.getByRole("textbox", { name: "Name" }), { target: { value: "Mine, renamed" } });
    expect(hooksOf(id)?.unsaved?.()).toBe(true);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save" }));
      await settle();
    });
    expect(backend.callsOf("settings:save").at(-1)?.[0]).toMatchObject({ themeId: "mine", ui: { language: "en" } });
    expect(hooksOf(id)?.unsaved?.()).toBe(false);
  });

  it("closes its tab after the discard question and withdraws the preview", async () => {
    const { store, id, view } = await hosted();
    fireEvent.change(screen.getByRole("textbox", { name: "Name" }), { target: { value: "Changed" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await act(() => settle());
    const modal = store.getState().modal;
    expect(modal?.type === "confirm" && modal.title).toBe("You have unsaved changes. Discard them?");
    await act(async () => {
      if (modal?.type === "confirm") modal.resolve("ok");
      await settle();
    });
    expect(store.getState().layout.tabs.some((t) => t.id === id)).toBe(false);
    view.unmount();
    expect(store.getState().themePreview).toBeNull();
  });
});
