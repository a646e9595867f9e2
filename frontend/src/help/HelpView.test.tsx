import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { App } from "../App";
import { parseChord, resolveChord } from "../commands/chords";
import { commandForPress } from "../commands/keyDispatch";
import { commandRegistry } from "../commands/registry";
import { applyLanguage } from "../i18n";
import { installFacade } from "../ipc/install";
import { installFakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { GUIDE_EN } from "./guide.en";
import { GUIDE_KO } from "./guide.ko";
import "./register";

async function openGuide(overrides: Record<string, unknown> = {}) {
  const backend = installFakeBackend();
  answerStart(backend, overrides);
  delete window.varnhelm;
  installFacade();
  render(<App />);
  await act(() => settle());
  act(() => {
    fireEvent.keyDown(document.body, { key: "F1" });
  });
  const panel = await screen.findByRole("tabpanel");
  await within(panel).findByRole("navigation", { name: /Contents|목차/ });
  return { backend, panel };
}

const contents = (panel: HTMLElement) => within(within(panel).getByRole("navigation")).queryAllByRole("button").filter((b) => b.closest("ol"));
const searchField = (panel: HTMLElement) => within(panel).getByRole("searchbox");

/** The key press a chord stands for, as the browser would report it. */
function pressOf(chord: string) {
  const parsed = parseChord(resolveChord(chord, false))!;
  const key = parsed.key.length === 1 ? parsed.key.toLowerCase() : parsed.key;
  const code = /^[A-Z]$/.test(parsed.key) ? `Key${parsed.key}` : /^[0-9]$/.test(parsed.key) ? `Digit${parsed.key}` : "";
  return {
    key, code,
    ctrlKey: parsed.mods.has("Ctrl"), altKey: parsed.mods.has("Alt"), shiftKey: parsed.mods.has("Shift"), metaKey: parsed.mods.has("Meta"),
  };
}

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => applyLanguage("en"));

describe("user guide tab", () => {
  it.each([["en", GUIDE_EN], ["ko", GUIDE_KO]] as const)("shows the %s guide, and each contents entry takes the focus to its section", async (language, guide) => {
    applyLanguage(language);
    const { panel } = await openGuide({ "settings:load": { ui: { language }, terminal: {} } });
    const entries = contents(panel);
    expect(entries.map((b) => b.textContent)).toEqual(guide.map((s) => s.title));
    for (const [i, entry] of entries.entries()) {
      fireEvent.click(entry);
      expect(document.activeElement?.tagName).toBe("H2");
      expect(document.activeElement?.textContent).toBe(guide[i]!.title);
    }
    // Every text is a rendered message, none a bare key.
    expect(panel.textContent).not.toMatch(/\b(help|shell)\.[a-z]+\.[a-zA-Z]+/);
    expect(panel.textContent).not.toMatch(/\*\*|\[\[|\{\{/);
  });

  it("moves through the contents with the arrow keys, Home and End", async () => {
    const { panel } = await openGuide();
    const entries = contents(panel);
    entries[0]!.focus();
    const list = entries[0]!.closest("ol")!;
    fireEvent.keyDown(list, { key: "ArrowDown" });
    expect(document.activeElement).toBe(entries[1]);
    fireEvent.keyDown(list, { key: "End" });
    expect(document.activeElement).toBe(entries[entries.length - 1]);
    fireEvent.keyDown(list, { key: "ArrowDown" });
    expect(document.activeElement).toBe(entries[entries.length - 1]);
    fireEvent.keyDown(list, { key: "Home" });
    expect(document.activeElement).toBe(entries[0]);
  });

  it("lists each shortcut with the chord the key dispatch runs it by, after the user's bindings", async () => {
    const { panel } = await openGuide({
      "settings:load": { ui: { language: "en" }, terminal: {}, keybindings: { tabClose: "Ctrl+Alt+W", viewUnsplit: "Ctrl+Alt+U" } },
    });
    const rows = [...panel.querySelectorAll<HTMLElement>("[data-table=shortcuts] tr[data-command]")];
    const listed = rows.map((r) => r.dataset.command);
    // Every registered command with a shortcut is listed; the AI's is not registered in this build.
    const records = commandRegistry.records();
    const withKeys = records.filter((c) => commandRegistry.shortcutOf(c)?.keys && !c.id.startsWith("tab.goto:")).map((c) => c.id);
    expect([...listed].filter((id) => !id!.startsWith("tab.goto:")).sort()).toEqual([...withKeys].sort());
    expect(listed).not.toContain("ai.inline");
    expect(listed).toContain("tab.goto:1");

    for (const row of rows) {
      const id = row.dataset.command!;
      const shortcut = commandRegistry.shortcutOf(records.find((c) => c.id === id)!)!;
      const press = pressOf(shortcut.keys);
      expect(commandForPress(records, (c) => commandRegistry.shortcutOf(c), press, false, false)?.id, id).toBe(id);
    }
    const chordOf = (id: string) => panel.querySelector(`[data-table=shortcuts] tr[data-command="${id}"] kbd`)?.textContent;
    expect(chordOf("tab.close")).toBe("Ctrl+Alt+W");
    expect(chordOf("view.unsplit")).toBe("Ctrl+Alt+U");
    expect(chordOf("palette.open")).toBe("Ctrl+K");
    expect(panel.querySelector(`tr[data-command="palette.open"]`)?.textContent).toContain("(in a terminal: Ctrl+Shift+P)");
    expect(panel.querySelector(`tr[data-command="help.guide"]`)?.textContent).toContain("(not inside a terminal)");
    expect(chordOf("tab.goto:1")).toBe("Alt+1 … Alt+9");
    // Shortcuts in the prose follow the same bindings.
    expect(panel.querySelector(`[data-section=start] [data-command="palette.open"] kbd`)?.textContent).toBe("Ctrl+K");
  });

  it("searches every word in the texts and the live tables, marks the hits and says when nothing matches", async () => {
    const { panel } = await openGuide();
    const field = searchField(panel);
    fireEvent.change(field, { target: { value: "SOCKS5 proxy" } });
    expect(contents(panel).map((b) => b.textContent)).toEqual(["Tunnels"]);
    expect(within(panel).getByRole("status").textContent).toBe("1 section matches");
    expect([...panel.querySelectorAll("mark")].map((m) => m.textContent?.toLowerCase())).toContain("socks5");

    // The chords of moving a tab between panes are only in the live table.
    fireEvent.change(field, { target: { value: "ctrl+alt+shift" } });
    expect(contents(panel).map((b) => b.textContent)).toEqual(["Keyboard shortcuts"]);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(document.activeElement?.textContent).toBe("Keyboard shortcuts");

    fireEvent.change(field, { target: { value: "tunnel zzqx" } });
    expect(contents(panel)).toEqual([]);
    expect(within(panel).getByText("Nothing in the guide matches “tunnel zzqx”.")).toBeTruthy();
    fireEvent.keyDown(field, { key: "Escape" });
    expect(contents(panel)).toHaveLength(GUIDE_EN.length);
  });

  it("names this copy's folders from the data folder, the settings and the diagnostic log", async () => {
    const { panel } = await openGuide({
      "app:info": { name: "Varnhelm", systemLanguage: "en", dataDir: "/home/ana/.config/Varnhelm" },
      "diag:status": { dir: "/home/ana/.config/Varnhelm/diag" },
      "settings:load": { ui: { language: "en" }, terminal: { textLogDir: "/srv/textlogs" }, recording: { dir: "" } },
    });
    await waitFor(() => expect(panel.querySelector("[data-place=diag] code")?.textContent).toBe("/home/ana/.config/Varnhelm/diag"));
    const dir = (id: string) => panel.querySelector(`[data-place=${id}] code`)?.textContent;
    expect(dir("data")).toBe("/home/ana/.config/Varnhelm");
    expect(dir("audit")).toBe("/home/ana/.config/Varnhelm/logs");
    expect(dir("recordings")).toBe("/home/ana/.config/Varnhelm/logs/sessions");
    expect(dir("textLogs")).toBe("/srv/textlogs");
  });
});
