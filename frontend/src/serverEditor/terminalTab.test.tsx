import { act, fireEvent, screen, within } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { settle } from "../test/frameHarness";
import { changeProtocol, newLocalDraft, newServerDraft } from "./draft";
import { clickAndSettle, openTab, sent, setup } from "./editorHarness";
import { choose } from "../test/choose";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

const server = (terminal?: Record<string, unknown>) => ({
  id: "s1", name: "web", host: "web.example", port: 22, groupId: null, order: 0, authMethod: "password", ...(terminal ? { terminal } : {}),
});
const row = (key: string) => document.querySelector<HTMLElement>(`[data-setting-row="server.terminal.${key}"]`)!;
const setManually = (key: string) => fireEvent.click(within(row(key)).getByRole("button", { name: "Set manually" }));
const follow = (key: string) => fireEvent.click(within(row(key)).getByRole("button", { name: "Follow the default" }));
const numberIn = (key: string) => within(row(key)).getByRole("textbox") as HTMLInputElement;

describe("terminal overrides in the server editor", () => {
  it("saves overrides from the Terminal tab and the keep-alive group of the Advanced tab", async () => {
    const s = setup({ ...newServerDraft(), host: "h" });
    openTab("Terminal");
    setManually("scrollback");
    fireEvent.change(numberIn("scrollback"), { target: { value: "3000" } });
    setManually("bell");
    choose(within(row("bell")).getByRole("combobox"), "none");
    openTab("Advanced");
    setManually("keepaliveSec");
    fireEvent.change(numberIn("keepaliveSec"), { target: { value: "60" } });
    await clickAndSettle("Save");
    expect(sent(s)[0]?.terminal).toEqual({ scrollback: 3000, bell: "none", keepaliveSec: 60 });
  });

  it("clears an override, and sends no terminal object once none is left", async () => {
    const s = setup(server({ bell: "none", scrollback: 5000 }));
    openTab("Terminal");
    follow("bell");
    await clickAndSettle("Save");
    expect(sent(s)[0]?.terminal).toEqual({ scrollback: 5000 });
    follow("scrollback");
    await clickAndSettle("Save");
    expect(sent(s)[1]).not.toHaveProperty("terminal");
  });

  it("saves the start folder, startup commands and environment into the record", async () => {
    const s = setup(server());
    openTab("Terminal");
    fireEvent.change(screen.getByRole("textbox", { name: "Start folder" }), { target: { value: "  /srv/my app " } });
    fireEvent.change(screen.getByRole("textbox", { name: /^Commands/ }), { target: { value: "  source .venv/bin/activate\n\nmake status  " } });
    fireEvent.click(screen.getByRole("button", { name: "Add variable" }));
    fireEvent.change(screen.getByRole("textbox", { name: "Name of variable 1" }), { target: { value: "LANG" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Value of variable 1" }), { target: { value: "ko_KR.UTF-8" } });
    await clickAndSettle("Save");
    expect(sent(s)[0]?.terminal).toEqual({
      startDir: "/srv/my app", startupCommands: ["source .venv/bin/activate", "make status"], env: [{ name: "LANG", value: "ko_KR.UTF-8" }],
    });
  });

  it("blocks saving while a stored number is out of range, opening each tab that holds one", async () => {
    // A catalogue edited by hand may hold values the store would drop on save.
    const s = setup(server({ scrollback: 500, keepaliveSec: 5000 }));
    await clickAndSettle("Save");
    expect(sent(s)).toEqual([]);
    expect(screen.getByRole("tab", { name: /^Terminal/ }).getAttribute("aria-selected")).toBe("true");
    expect(within(row("scrollback")).getByRole("alert").textContent).toBe("Must be a number from 1000 to 200000 to be saved.");
    expect(document.activeElement).toBe(numberIn("scrollback"));
    fireEvent.change(numberIn("scrollback"), { target: { value: "20000" } });
    expect(within(row("scrollback")).queryByRole("alert")).toBeNull();
    await clickAndSettle("Save");
    expect(sent(s)).toEqual([]);
    expect(screen.getByRole("tab", { name: /^Advanced/ }).getAttribute("aria-selected")).toBe("true");
    follow("keepaliveSec");
    await clickAndSettle("Save");
    expect(sent(s)[0]?.terminal).toEqual({ scrollback: 20000 });
  });

  it.each([
    ["the Save button", () => fireEvent.click(screen.getByRole("button", { name: "Save" }))],
    ["Ctrl+Enter", () => fireEvent.keyDown(document.activeElement!, { key: "Enter", ctrlKey: true })],
  ])("commits a number still being typed before saving with %s, clamped to its bounds", async (_how, saveNow) => {
    const s = setup(server());
    openTab("Advanced");
    setManually("keepaliveSec");
    act(() => numberIn("keepaliveSec").focus());
    fireEvent.change(numberIn("keepaliveSec"), { target: { value: "5000" } });
    saveNow();
    await act(() => settle());
    expect(sent(s)[0]?.terminal).toEqual({ keepaliveSec: 3600 });
  });

  it("offers a serial profile no SSH-only overrides and no startup plan", () => {
    setup(changeProtocol(newServerDraft(), "serial"));
    openTab("Terminal");
    expect(row("fontSize")).toBeTruthy();
    for (const key of ["termType", "splashOs", "autoReconnectSec", "keepaliveSec"]) expect(row(key)).toBeNull();
    expect(screen.queryByRole("textbox", { name: "Start folder" })).toBeNull();
    openTab("Advanced");
    expect(row("keepaliveSec")).toBeNull();
  });

  it("offers a local shell its screen and log overrides with the same range check", async () => {
    const s = setup({ ...newLocalDraft(), id: "l1", name: "Shell", terminal: { scrollback: 500 } });
    expect(row("termType")).toBeNull();
    await clickAndSettle("Save");
    expect(sent(s)).toEqual([]);
    expect(within(row("scrollback")).getByRole("alert")).toBeTruthy();
    fireEvent.change(numberIn("scrollback"), { target: { value: "2000" } });
    setManually("textLog");
    fireEvent.click(within(row("textLog")).getByRole("switch"));
    await clickAndSettle("Save");
    expect(sent(s)[0]).toMatchObject({ protocol: "local", terminal: { scrollback: 2000, textLog: true } });
  });
});
