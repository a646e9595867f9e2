import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { App } from "../App";
import { applyLanguage } from "../i18n";
import { installFacade } from "../ipc/install";
import { registerSettingsSection, SettingRow, SettingsSection, useSettings } from "../settings/SettingsContext";
import { withMember } from "../settings/edit";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { registerTabView } from "./registrations";

let backend: FakeBackend;

async function renderApp(overrides: Record<string, unknown> = {}) {
  backend = installFakeBackend();
  answerStart(backend, overrides);
  delete window.varnhelm;
  installFacade();
  const view = render(<App />);
  await act(() => settle());
  return view;
}

const press = (key: string, init: KeyboardEventInit = {}, target: Element = document.body) =>
  act(() => {
    fireEvent.keyDown(target, { key, ...init });
    fireEvent.keyUp(target, { key, ...init });
  });

const paletteInput = () => screen.getByPlaceholderText("Search commands, servers, settings");

/** Opens the palette, searches and runs the first entry found. */
async function runFromPalette(query: string) {
  await press("k", { ctrlKey: true });
  fireEvent.change(paletteInput(), { target: { value: query } });
  fireEvent.keyDown(paletteInput(), { key: "Enter" });
  await act(() => settle());
}

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

describe("window frame", () => {
  it("paints its own title bar with menus and window buttons", async () => {
    await renderApp();
    const bar = document.querySelector("[data-region=titlebar]")!;
    expect(within(bar as HTMLElement).getByRole("navigation", { name: "App menu" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Maximize window" }));
    await act(() => settle());
    expect(backend.callsOf("window:control")).toEqual([["maximize"]]);
    act(() => backend.emit("window:maximized", [true], "main"));
    expect(screen.getByRole("button", { name: "Restore window" })).toBeTruthy();
  });

  it("names the rail's buttons in the window's own tip, never the engine's title tip", async () => {
    await renderApp();
    const rail = screen.getByRole("navigation", { name: "Activity bar" });
    const buttons = within(rail).getAllByRole("button");
    expect(buttons.length).toBeGreaterThan(3);
    for (const button of buttons) {
      expect(button.hasAttribute("title")).toBe(false);
      expect(button.getAttribute("data-tip")).toBe(button.getAttribute("aria-label"));
    }
  });

  it("disables the batch button while the policy forbids batch runs, with the policy's message as its tip", async () => {
    await renderApp({ "policy:get": { active: true, locked: [], message: "Ask the ops team.", batch: { allowed: false } } });
    const rail = screen.getByRole("navigation", { name: "Activity bar" });
    const batch = within(rail).getByRole("button", { name: "Batch run" }) as HTMLButtonElement;
    expect(batch.disabled).toBe(true);
    expect(batch.dataset.tip).toBe("Ask the ops team.");
  });

  it("shows the window title instead of menus and palette entry in a tab window", async () => {
    await renderApp({ "window:info": { platform: "linux", titleBar: "custom", kind: "tabs", maximized: false } });
    expect(screen.queryByRole("navigation", { name: "App menu" })).toBeNull();
    expect(screen.queryByRole("button", { name: /Search servers/ })).toBeNull();
    expect(screen.queryByRole("navigation", { name: "Activity bar" })).toBeNull();
  });

  it("opens the palette with Ctrl+K, runs the chosen entry and closes on Escape", async () => {
    await renderApp();
    await press("k", { ctrlKey: true });
    const input = paletteInput();
    fireEvent.change(input, { target: { value: "user guide" } });
    await press("Enter", {}, input);
    await act(() => settle());
    expect(screen.queryByPlaceholderText("Search commands, servers, settings")).toBeNull();
    expect(screen.getByRole("tab", { name: /User guide/ })).toBeTruthy();
    const entry = screen.getByRole("button", { name: /Search servers, commands, settings/ });
    entry.focus();
    await press("k", { ctrlKey: true }, entry);
    expect(document.activeElement).toBe(paletteInput());
    await press("Escape", {}, paletteInput());
    expect(screen.queryByPlaceholderText("Search commands, servers, settings")).toBeNull();
    expect(document.activeElement).toBe(entry);
  });

  it("moves between tabs with the arrow keys and closes the active one with Delete", async () => {
    await renderApp();
    await runFromPalette("batch run");
    await runFromPalette("user guide");
    const tablist = screen.getByRole("tablist");
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("User guide");
    fireEvent.keyDown(tablist, { key: "ArrowRight" });
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("Batch run");
    fireEvent.keyDown(tablist, { key: "Delete" });
    await act(() => settle());
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual([expect.stringContaining("User guide")]);
    expect(within(screen.getByRole("tabpanel")).getByText("This view is not in this build yet.")).toBeTruthy();
  });

  it("takes a tab's tip away when its menu opens", async () => {
    await renderApp();
    await runFromPalette("user guide");
    const tab = screen.getByRole("tab", { selected: true });
    const tip = document.getElementById("app-tip")!;
    fireEvent.pointerOver(tab);
    await waitFor(() => expect(tip.hidden).toBe(false), { timeout: 10_000 });
    expect(tip.textContent).toContain("User guide");
    expect(tab.hasAttribute("title")).toBe(false);
    fireEvent.contextMenu(tab);
    expect(screen.getByRole("menu")).toBeTruthy();
    await act(() => settle());
    expect(tip.hidden).toBe(true);
    await press("Escape");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("shows a view registered for the tab's kind, also one registered later", async () => {
    await renderApp();
    await press("F1");
    await act(() => settle());
    expect(within(screen.getByRole("tabpanel")).getByText("This view is not in this build yet.")).toBeTruthy();
    let off = () => {};
    act(() => {
      off = registerTabView("help", ({ tab, active }) => <p>guide for {tab.title} {String(active)}</p>);
    });
    expect(within(screen.getByRole("tabpanel")).getByText("guide for User guide true")).toBeTruthy();
    act(() => off());
  });

  it("checks the quick-connect address on the welcome page", async () => {
    await renderApp();
    const field = screen.getByRole("textbox", { name: "Quick connect" });
    fireEvent.change(field, { target: { value: "bad host" } });
    fireEvent.submit(field.closest("form")!);
    expect(screen.getByRole("alert").textContent).toBe("Enter host, user@host or user@host:port.");
  });

  it("lists the main shortcuts on the welcome page, with the chord inside a terminal where it differs", async () => {
    const { container } = await renderApp();
    const rows = [...container.querySelectorAll(".welcome-shortcuts > div")]
      .map((row) => [row.querySelector("dt")!.textContent, row.querySelector("dd")!.textContent]);
    expect(rows).toEqual([
      ["View: command palette", "Ctrl+K (in a terminal: Ctrl+Shift+P)"],
      ["View: show or hide sidebar", "Ctrl+B (in a terminal: Ctrl+Shift+B)"],
      ["Session: next tab", "Ctrl+Tab"],
      ["Session: close tab", "Ctrl+W (in a terminal: Ctrl+Shift+W)"],
      ["Settings: open settings", "Ctrl+,"],
    ]);
  });
});

function ZoomSection() {
  const { values, update } = useSettings();
  const ui = (values.ui ?? {}) as Record<string, unknown>;
  return (
    <SettingsSection category="appearance" groupKey="settings.group.scale">
      <SettingRow id="appearance.zoom" lockKeys={["ui.zoom"]}>
        <input aria-label="zoom level" value={String(ui.zoom ?? 100)} onChange={(e) => update((s) => withMember(s, "ui", "zoom", Number(e.target.value)))} />
      </SettingRow>
      <SettingRow id="appearance.fontSize">
        <input aria-label="font size" value={String(values.fontSize ?? 13)} onChange={(e) => update((s) => ({ ...s, fontSize: Number(e.target.value) }))} />
      </SettingRow>
    </SettingsSection>
  );
}

describe("settings page", () => {
  const open = async () => {
    await press(",", { ctrlKey: true });
    await act(() => settle());
    // The settings page loads on first use.
    return screen.findByRole("dialog", { name: "Settings" });
  };

  it("searches in both languages and clears the search with Escape without closing", async () => {
    const off = registerSettingsSection({ category: "appearance", groupKey: "settings.group.scale", Component: ZoomSection });
    try {
      await renderApp();
      const dialog = await open();
      const search = within(dialog).getByRole("searchbox");
      fireEvent.change(search, { target: { value: "글자 크기" } });
      expect(within(dialog).getByText("App text size")).toBeTruthy();
      fireEvent.change(search, { target: { value: "zoom font" } });
      expect(within(dialog).queryByText("App text size")).toBeNull();
      fireEvent.change(search, { target: { value: "qqqq" } });
      expect(within(dialog).getByText("No settings match 'qqqq'.")).toBeTruthy();
      await press("Escape", {}, search);
      expect((search as HTMLInputElement).value).toBe("");
      expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    } finally {
      off();
    }
  });

  it("edits a copy, shows the save bar and saves it cleaned", async () => {
    const off = registerSettingsSection({ category: "appearance", groupKey: "settings.group.scale", Component: ZoomSection });
    try {
      await renderApp({ "settings:load": { fontSize: 13, ui: { language: "en" } } });
      const dialog = await open();
      fireEvent.click(within(dialog).getByRole("button", { name: "Appearance and theme" }));
      fireEvent.change(within(dialog).getByLabelText("font size"), { target: { value: "40" } });
      expect(within(dialog).getByText("You have unsaved changes.")).toBeTruthy();
      await act(async () => {
        fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
        await settle();
      });
      expect(backend.callsOf("settings:save").at(-1)?.[0]).toMatchObject({ fontSize: 32 });
      expect(screen.getByText("Settings saved.")).toBeTruthy();
      expect(within(dialog).queryByText("You have unsaved changes.")).toBeNull();
    } finally {
      off();
    }
  });

  it("closes without asking when Escape comes while the save is under way, once it went through", async () => {
    const off = registerSettingsSection({ category: "appearance", groupKey: "settings.group.scale", Component: ZoomSection });
    try {
      await renderApp({ "settings:load": { fontSize: 13, ui: { language: "en" } } });
      const dialog = await open();
      fireEvent.click(within(dialog).getByRole("button", { name: "Appearance and theme" }));
      const fontSize = () => within(dialog).getByLabelText("font size");
      /** The next save waits until the returned function ends it. */
      const holdSave = (succeeds: boolean) => {
        let finish!: () => void;
        backend.on("settings:save", (value) => new Promise((resolve, reject) => {
          finish = () => (succeeds ? resolve(value) : reject({ code: "io", message: "disk full" }));
        }));
        return () => act(async () => {
          finish();
          await settle();
        });
      };
      const settingsOpen = () => screen.queryByRole("dialog", { name: "Settings" }) !== null;
      const asked = () => screen.queryByRole("dialog", { name: "Unsaved changes" }) !== null;

      fireEvent.change(fontSize(), { target: { value: "15" } });
      let release = holdSave(false);
      fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
      await press("Escape", {}, fontSize());
      expect(asked()).toBe(false);
      await release();
      expect(within(dialog).getByText("disk full", { exact: false })).toBeTruthy();
      expect([settingsOpen(), asked()]).toEqual([true, false]);

      // The close went with the failed save: the next one leaves the page open.
      release = holdSave(true);
      fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
      await release();
      expect(settingsOpen()).toBe(true);

      fireEvent.change(fontSize(), { target: { value: "16" } });
      release = holdSave(true);
      fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
      await press("Escape", {}, fontSize());
      expect([settingsOpen(), asked()]).toEqual([true, false]);
      await release();
      expect([settingsOpen(), asked()]).toEqual([false, false]);
    } finally {
      off();
    }
  });

  it("locks a row that the administrator pinned", async () => {
    const off = registerSettingsSection({ category: "appearance", groupKey: "settings.group.scale", Component: ZoomSection });
    try {
      await renderApp({ "policy:get": { active: true, locked: ["ui.zoom"], message: "Set by IT" } });
      const dialog = await open();
      fireEvent.click(within(dialog).getByRole("button", { name: "Appearance and theme" }));
      expect(within(dialog).getByText("Admin policy", { selector: ".badge-lock" }).getAttribute("data-tip")).toBe("Set by IT");
      expect(within(dialog).getByLabelText("zoom level").closest("fieldset")!.disabled).toBe(true);
    } finally {
      off();
    }
  });

  it("asks before closing with unsaved changes", async () => {
    const off = registerSettingsSection({ category: "appearance", groupKey: "settings.group.scale", Component: ZoomSection });
    try {
      await renderApp({ "settings:load": { fontSize: 13, ui: { language: "en" } } });
      const dialog = await open();
      fireEvent.click(within(dialog).getByRole("button", { name: "Appearance and theme" }));
      fireEvent.change(within(dialog).getByLabelText("font size"), { target: { value: "15" } });
      await press("Escape", {}, within(dialog).getByLabelText("font size"));
      const question = screen.getByRole("dialog", { name: "Unsaved changes" });
      fireEvent.click(within(question).getByRole("button", { name: "Don't save" }));
      await act(() => settle());
      expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    } finally {
      off();
    }
  });
});
