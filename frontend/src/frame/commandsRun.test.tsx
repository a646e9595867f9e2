import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { App } from "../App";
import "../about/register";
import "../catalogue/register";
import "../diag/register";
import "../logs/register";
import "../serverEditor/register";
import "../settingsPanes/register";
import "../terminalSettings/register";
import "../themeEditor/register";
import "../vault/register";
import { commandRegistry, runCommand } from "../commands/registry";
import { applyLanguage } from "../i18n";
import { installFacade } from "../ipc/install";
import { paletteItems } from "../palette/items";
import { installFakeBackend, type FakeBackend } from "../test/fakeBackend";
import { answerStart, settle } from "../test/frameHarness";
import { buildMenus } from "./appMenu";

const TREE = {
  groups: [{ id: "g", name: "Lab", parentId: null, order: 0 }],
  servers: [{ id: "a", name: "Alpha", host: "a.lan", port: 22, groupId: "g", order: 0 }],
};

async function start(): Promise<{ backend: FakeBackend; unmount: () => void }> {
  const backend = installFakeBackend();
  answerStart(backend, {
    "servers:load": TREE,
    "settings:load": { ui: { language: "en", sidebarCollapsed: true }, terminal: {} },
    "servers:saveGroup": (group: { name: string }) => ({ ...TREE, groups: [...TREE.groups, { ...group, id: "g2" }] }),
  });
  delete window.varnhelm;
  installFacade();
  const view = render(<App />);
  await act(() => settle());
  // Tabs for the tab commands to act on, the first (a terminal, not a one-of-a-kind tab) active.
  await act(async () => {
    await runCommand("server.connect:a");
    await runCommand("tools.logs");
    await runCommand("help.guide");
    await runCommand("tab.goto:1");
    await settle();
  });
  return { backend, unmount: view.unmount };
}

/** What a command can change: the page, the requests sent and the window's own state. */
function snapshot(backend: FakeBackend): string {
  return `${backend.calls.length}\n${document.body.innerHTML}`;
}

/** The ids of the enabled entries of every menu and of the palette. */
function listedEntries(): { menus: Map<string, boolean>; palette: Map<string, boolean> } {
  const commands = commandRegistry.list();
  const menus = new Map(buildMenus(commands, false).flatMap((m) => m.items.map((i) => [i.id, !i.disabled] as const)));
  const palette = new Map(paletteItems(commands, { servers: TREE.servers, mac: false }).map((i) => [i.id, !i.disabled] as const));
  return { menus, palette };
}

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

describe("menus and palette", () => {
  it("list File > New group enabled; it asks for a name and saves the group", async () => {
    const { backend, unmount } = await start();
    const { menus, palette } = listedEntries();
    expect(menus.get("file.newGroup")).toBe(true);
    expect(palette.get("file.newGroup")).toBe(true);
    await act(async () => {
      void runCommand("file.newGroup");
      await settle();
    });
    const field = screen.getByRole("textbox", { name: "Group name" });
    await act(async () => {
      fireEvent.change(field, { target: { value: " Web " } });
      fireEvent.keyDown(field, { key: "Enter" });
      await settle();
    });
    expect(backend.callsOf("servers:saveGroup")).toEqual([[{ id: "", name: "Web", parentId: null, order: 0 }]]);
    unmount();
  });

  it("do something for every enabled entry", { timeout: 600_000 }, async () => {
    const first = await start();
    const { menus, palette } = listedEntries();
    first.unmount();
    // Each settings row opens the page at that row, the same way; one stands for them all.
    const ids = [...new Set([...menus.keys(), ...palette.keys()])]
      .filter((id) => (menus.get(id) ?? palette.get(id)) === true)
      .filter((id) => !id.startsWith("settings.entry:") || id === "settings.entry:logging.anchors");
    expect(ids.length).toBeGreaterThan(30);
    const idle: string[] = [];
    for (const id of ids) {
      const { backend, unmount } = await start();
      const before = snapshot(backend);
      let ran = false;
      await act(async () => {
        ran = await Promise.race([runCommand(id), settle(50).then(() => true)]);
        await settle();
      });
      // Dialogs load their code on first use: wait for a change rather than expect it at once.
      const changed = ran && await waitFor(() => expect(snapshot(backend)).not.toBe(before)).then(() => true, () => false);
      if (!changed) idle.push(id);
      unmount();
    }
    expect(idle).toEqual([]);
  });
});
