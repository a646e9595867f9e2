import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { createFacade } from "../ipc/facade";
import type { Theme } from "../theme/keys";
import { mergeThemeList } from "../theme/runtime";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { settle } from "../test/frameHarness";
import { ThemeEditor, type ThemeEditorProps } from "./ThemeEditor";

let backend: FakeBackend;
let stored: Record<string, unknown>[];

const user = (id: string, name: string, extra: Record<string, unknown> = {}) => ({ id, name, version: 2, extends: "varnhelm-dark", appearance: "dark", ...extra });

function setup(options: { themeId?: string; themes?: Record<string, unknown>[]; confirm?: boolean; visible?: boolean } = {}) {
  backend = installFakeBackend();
  stored = options.themes ?? [];
  backend.on("themes:list", () => stored);
  backend.on("themes:save", (doc) => {
    const theme = doc as Record<string, unknown>;
    stored = [...stored.filter((t) => t.id !== theme.id), theme];
    return stored;
  });
  backend.on("themes:remove", (id) => {
    stored = stored.filter((t) => t.id !== id);
    return stored;
  });
  const facade = createFacade();
  const props = {
    list: mergeThemeList(stored),
    themeId: options.themeId ?? "varnhelm-dark",
    visible: options.visible ?? true,
    channels: facade.themes,
    preview: vi.fn<(theme: Theme | null) => void>(),
    refresh: vi.fn(async () => mergeThemeList((await facade.themes.list()) as unknown[])),
    apply: vi.fn(async (_id: string) => undefined),
    onUnsaved: vi.fn<(flag: boolean) => void>(),
    close: vi.fn(),
    confirm: vi.fn(async () => options.confirm ?? true),
  } satisfies ThemeEditorProps;
  const view = render(<ThemeEditor {...props} />);
  const rerender = (patch: Partial<ThemeEditorProps>) => view.rerender(<ThemeEditor {...props} {...patch} />);
  return { props, rerender };
}

const button = (name: string | RegExp) => screen.getByRole("button", { name });
const click = async (el: HTMLElement) => {
  await act(async () => {
    fireEvent.click(el);
    await settle();
  });
};
const advanced = () => fireEvent.click(button("Advanced"));
const colorField = (label: string) => screen.getByRole("textbox", { name: `${label} color value` }) as HTMLInputElement;
const nameField = () => screen.getByRole("textbox", { name: "Name" }) as HTMLInputElement;
const list = () => within(screen.getByRole("list", { name: "Themes" }));

beforeEach(() => {
  applyLanguage("en");
});

describe("theme editor", () => {
  it("copies a built-in on the first colour change and saves and applies the copy", async () => {
    const { props } = setup();
    await act(() => settle());
    expect(props.refresh).toHaveBeenCalledTimes(1);
    advanced();
    fireEvent.change(colorField("Main area"), { target: { value: "#202020" } });
    expect(screen.getByText('Built-in themes can\'t be edited, so "Varnhelm Dark (copy)" was created.')).toBeTruthy();
    expect(within(list().getByText("Varnhelm Dark (copy)").closest("li")!).getByText("Unsaved")).toBeTruthy();
    expect(props.onUnsaved).toHaveBeenLastCalledWith(true);
    await click(button("Save"));
    const [doc] = backend.callsOf("themes:save")[0] as [Theme];
    expect(doc).toMatchObject({ id: "varnhelm-dark-copy", name: "Varnhelm Dark (copy)", version: 2 });
    // Built-ins have no base of their own, so neither has the copy.
    expect(doc.extends).toBeUndefined();
    expect([doc.ui.surface2, doc.ui.bg, doc.ui.tabActiveBg]).toEqual(["#202020", "#202020", "#202020"]);
    expect(props.apply).toHaveBeenCalledWith("varnhelm-dark-copy");
    expect(screen.getByText('Saved and applied the theme "Varnhelm Dark (copy)".')).toBeTruthy();
    expect(props.onUnsaved).toHaveBeenLastCalledWith(false);
  });

  it.each(["#zzzzzz", "not-a-colour", "#12345", "red"])("refuses %j at the field and saves nothing while it stands", async (text) => {
    const { props } = setup({ themeId: "mine", themes: [user("mine", "Mine")] });
    advanced();
    fireEvent.change(colorField("Main area"), { target: { value: "#181818" } });
    fireEvent.change(colorField("Main area"), { target: { value: text } });
    expect(colorField("Main area").getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByRole("alert").textContent).toBe("Enter a color as #rgb, #rgba, #rrggbb, #rrggbbaa, rgb(), rgba(), hsl() or hsla().");
    await click(button("Save"));
    expect(backend.callsOf("themes:save")).toEqual([]);
    expect(props.apply).not.toHaveBeenCalled();
    expect(screen.queryByText(/^Saved/)).toBeNull();
    expect(screen.getByText("Not saved: some colors are not valid. Fix the marked fields.")).toBeTruthy();
    // Corrected, the colour reaches the theme and the save goes through.
    fireEvent.change(colorField("Main area"), { target: { value: "#101010" } });
    expect(screen.queryByText(/^Enter a color as/)).toBeNull();
    await click(button("Save"));
    const [doc] = backend.callsOf("themes:save")[0] as [Theme];
    expect(doc.ui.surface2).toBe("#101010");
    expect(screen.getByText('Saved and applied the theme "Mine".')).toBeTruthy();
  });

  it("refuses a blank name without calling the back end and shows a store failure", async () => {
    setup({ themeId: "mine", themes: [user("mine", "Mine")] });
    fireEvent.change(nameField(), { target: { value: "   " } });
    await click(button("Save"));
    expect(screen.getByRole("alert").textContent).toBe("Enter a theme name.");
    expect(backend.callsOf("themes:save")).toEqual([]);
    backend.on("themes:save", () => {
      throw { code: "failed", message: "A theme ID can use only lowercase letters, digits, - and _." };
    });
    fireEvent.change(nameField(), { target: { value: "Mine 2" } });
    await click(button("Save"));
    expect(screen.getByRole("alert").textContent).toContain("A theme ID can use only lowercase letters, digits, - and _.");
    expect(nameField().value).toBe("Mine 2");
    expect(button("Save").hasAttribute("disabled")).toBe(false);
  });

  it("deletes the theme in use and switches the settings to the default theme", async () => {
    const { props } = setup({ themeId: "mine", themes: [user("mine", "Mine")] });
    await click(button("Delete"));
    expect(props.confirm).toHaveBeenCalledWith('Delete the theme "Mine"? This can\'t be undone.', "delete");
    expect(backend.callsOf("themes:remove")).toEqual([["mine"]]);
    expect(props.apply).toHaveBeenCalledWith("varnhelm-dark");
    expect(nameField().value).toBe("Varnhelm Dark");
    expect(screen.getByText("Theme deleted.")).toBeTruthy();
  });

  it("keeps built-ins from being renamed or deleted and renames a stored theme by its stored copy", async () => {
    setup({ themeId: "mine", themes: [user("mine", "Mine", { ui: { danger: "#ff0000" } })] });
    expect(button("Rename").hasAttribute("disabled")).toBe(true);
    advanced();
    fireEvent.click(screen.getByRole("tab", { name: "Status" }));
    fireEvent.change(colorField("Warning"), { target: { value: "#ffff00" } });
    fireEvent.change(nameField(), { target: { value: " Renamed " } });
    await click(button("Rename"));
    const [doc] = backend.callsOf("themes:save")[0] as [Theme];
    expect([doc.name, doc.ui.danger, doc.ui.warning === "#ffff00"]).toEqual(["Renamed", "#ff0000", false]);
    expect(screen.getByText('Renamed to "Renamed".')).toBeTruthy();
    // The colour edit is still unsaved.
    expect(button("Save").hasAttribute("disabled")).toBe(false);
    await click(list().getByRole("button", { name: /Varnhelm Dark/ }));
    expect(button("Delete").hasAttribute("disabled")).toBe(true);
    expect(button("Rename").hasAttribute("disabled")).toBe(true);
  });

  it("does nothing when the import is cancelled and reports a partial import", async () => {
    const { props } = setup({ themeId: "mine", themes: [user("mine", "Mine")] });
    await act(() => settle());
    backend.answer("themes:import", null);
    await click(button("Import"));
    expect(props.refresh).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("status")).toBeNull();
    backend.on("themes:import", () => {
      stored = [...stored, user("solarized", "Solarized")];
      return { imported: [user("solarized", "Solarized")], errors: ["broken.json: The JSON format is not valid."] };
    });
    await click(button("Import"));
    expect(screen.getByRole("status").textContent).toBe("Imported 1 theme. 1 failed.");
    expect(screen.getByText("broken.json: The JSON format is not valid.")).toBeTruthy();
    expect(nameField().value).toBe("Solarized");
  });

  it("asks before discarding, and keeps the edit when the answer is no", async () => {
    const { props } = setup({ themeId: "mine", themes: [user("mine", "Mine"), user("other", "Other")], confirm: false });
    fireEvent.change(nameField(), { target: { value: "Mine!" } });
    await click(list().getByRole("button", { name: /Other/ }));
    expect(props.confirm).toHaveBeenCalledWith("You have unsaved changes. Discard them?", "discard");
    expect(nameField().value).toBe("Mine!");
    await click(button("Cancel"));
    expect(props.close).not.toHaveBeenCalled();
  });

  it("exports with the id as the name when the name is blank", async () => {
    setup({ themeId: "mine", themes: [user("mine", "Mine")] });
    backend.answer("themes:export", "/home/u/mine.json");
    fireEvent.change(nameField(), { target: { value: "" } });
    await click(button("Export"));
    expect((backend.callsOf("themes:export")[0][0] as Theme).name).toBe("mine");
    expect(screen.getByText("Exported (version 2): /home/u/mine.json")).toBeTruthy();
  });

  it("shows an out-of-range font size and leaves it out of the saved theme", async () => {
    setup({ themeId: "mine", themes: [user("mine", "Mine")] });
    advanced();
    fireEvent.click(screen.getByRole("tab", { name: "Fonts" }));
    fireEvent.click(screen.getByRole("switch", { name: "Include fonts in the theme" }));
    fireEvent.change(screen.getByRole("textbox", { name: /Terminal font size/ }), { target: { value: "40" } });
    fireEvent.change(screen.getByRole("textbox", { name: /Interface font size/ }), { target: { value: "12" } });
    expect(screen.getByText("Must be between 8 and 32.")).toBeTruthy();
    await click(button("Save"));
    expect((backend.callsOf("themes:save")[0][0] as Theme).font).toEqual({ uiSize: 12 });
  });

  it("duplicates the working theme and turns an automatic key into a custom one", async () => {
    setup({ themeId: "mine", themes: [user("mine", "Mine")] });
    await click(button("New"));
    expect(nameField().value).toBe("Mine (copy)");
    expect(document.activeElement).toBe(nameField());
    expect(screen.getByText('Duplicated "Mine".')).toBeTruthy();
    advanced();
    const panel = document.querySelector<HTMLElement>('[data-token="panel"]')!;
    expect(within(panel).getByText("Auto")).toBeTruthy();
    expect(colorField("Panel").disabled).toBe(true);
    fireEvent.click(within(panel).getByRole("switch", { name: "Custom" }));
    expect(colorField("Panel").disabled).toBe(false);
    await click(button("Save"));
    const [doc] = backend.callsOf("themes:save")[0] as [Theme];
    expect([doc.id, typeof doc.ui.panel]).toEqual(["mine-copy", "string"]);
  });

  it("previews the working theme only while visible", async () => {
    const { props, rerender } = setup();
    expect(props.preview).toHaveBeenLastCalledWith(expect.objectContaining({ id: "varnhelm-dark" }));
    fireEvent.click(button("Lighter"));
    expect(props.preview).toHaveBeenLastCalledWith(expect.objectContaining({ id: "varnhelm-dark-copy", appearance: "light" }));
    rerender({ visible: false });
    expect(props.preview).toHaveBeenLastCalledWith(null);
  });

  it("summarises the contrast checks", () => {
    setup();
    expect(screen.getByText("Contrast check · all 21 pairs pass")).toBeTruthy();
    advanced();
    fireEvent.click(screen.getByRole("tab", { name: "Text" }));
    fireEvent.change(colorField("Body text"), { target: { value: "#1c2026" } });
    expect(screen.getByText(/^Contrast check · \d+ warnings$/)).toBeTruthy();
    expect(screen.getAllByText(/below 4.5:1, so it may be hard to read/).length).toBeGreaterThan(0);
  });
});
