import { applyLanguage } from "../i18n";
import { CommandRegistry } from "../commands/registry";
import { settle, startedStore } from "../test/frameHarness";
import { commandKeyName, registerAppCommands, registerDataCommands, registerFrameCommands } from "./appCommands";
import { registerAction } from "./registrations";

beforeEach(() => {
  applyLanguage("en");
});

async function setup(overrides: Record<string, unknown> = {}) {
  const harness = await startedStore(overrides);
  const registry = new CommandRegistry();
  const host = { store: harness.store, api: harness.store.api, paneArea: () => ({ width: 1200, height: 800 }) };
  registerAppCommands(host, registry);
  registerFrameCommands(host, registry);
  registerDataCommands(harness.store, registry);
  return { ...harness, registry };
}

describe("application commands", () => {
  it("names message keys after the command id", () => {
    expect(["view.splitDown", "tab.goto:", "view.density.compact"].map(commandKeyName)).toEqual(["viewSplitDown", "tabGoto", "viewDensityCompact"]);
  });

  it("gives every command a title, keywords and its default shortcut", async () => {
    const { registry } = await setup();
    const split = registry.get("view.splitDown")!;
    expect(split.title).toBe("View: split down");
    expect(split.keywords).toEqual(expect.arrayContaining(["split", "down", "horizontal"]));
    expect(registry.get("palette.open")).toMatchObject({ inPalette: false, shortcut: { keys: "Ctrl+K", terminalKeys: "Ctrl+Shift+P" } });
    expect(registry.get("tab.goto:3")?.shortcut?.keys).toBe("Alt+3");
    const offAi = registerAction("ai.inline", () => undefined);
    expect(registry.get("ai.inline")?.shortcut?.keys).toBe("Mod+Shift+A");
    offAi();
    for (const c of registry.list()) expect(c.title, c.id).not.toMatch(/^⟦|^shell\./);
  });

  it.each([
    ["en", ["Serial: send Break", "Serial: toggle DTR", "Serial: toggle RTS", "Serial: change line settings", "Serial: reconnect", "Quick serial connection…"]],
    ["ko", ["시리얼: 브레이크 보내기", "시리얼: DTR 전환", "시리얼: RTS 전환", "시리얼: 통신 설정 바꾸기", "시리얼: 다시 연결", "빠른 시리얼 연결…"]],
  ])("titles the serial line commands as serial commands (%s)", async (language, titles) => {
    const { registry } = await setup();
    applyLanguage(language);
    const ids = ["serial.sendBreak", "serial.dtr", "serial.rts", "serial.reconfigure", "serial.reconnect", "serial.quick"];
    const offs = ids.map((id) => registerAction(id, () => undefined));
    expect(ids.map((id) => registry.get(id)?.title)).toEqual(titles);
    offs.forEach((off) => off());
  });

  it("follows the tabs, the split and the policy in its conditions", async () => {
    const { registry, store } = await setup({ "policy:get": { batch: { allowed: false } } });
    await settle();
    expect(registry.get("tab.close")?.enabled).toBe(false);
    expect(registry.get("tools.batch")?.enabled).toBe(false);
    expect(registry.get("tools.batch")?.disabledReason).toBe("Blocked by admin policy.");
    expect(registry.get("tab.close")?.disabledReason).toBe("Open a tab first.");
    // A command whose work is another area's action exists only while that action does.
    expect(registry.get("file.newServer")).toBeUndefined();
    const off = registerAction("file.newServer", () => undefined);
    expect(registry.get("file.newServer")?.enabled).toBe(true);
    expect(registry.get("file.newServer")?.disabledReason).toBeUndefined();
    off();
    expect(registry.get("file.newServer")).toBeUndefined();
    store.openHelp();
    store.openBatch();
    expect(registry.get("tab.closeRight")?.enabled).toBe(false);
    expect(registry.get("view.unsplit")?.enabled).toBe(false);
    await registry.run("view.split");
    expect(registry.get("view.unsplit")?.enabled).toBe(true);
    expect(registry.get("view.split")?.enabled).toBe(false);
  });

  it("hands the main window's commands over from a tab window", async () => {
    const { backend, registry, store } = await setup({
      "window:info": { platform: "linux", titleBar: "custom", kind: "tabs", maximized: false },
      "windows:toFull": null,
    });
    await registry.run("sidebar.toggle");
    await registry.run("window.focusFull");
    await settle();
    expect(backend.callsOf("windows:toFull")).toEqual([["sidebar.toggle"], [""]]);
    expect(store.getState().sidebar).toBe("sessions");
  });

  it("registers one command per server and settings row", async () => {
    const { backend, registry, store } = await setup({
      "servers:load": { groups: [], servers: [{ id: "a", name: "Alpha", host: "a.lan", port: 22, tags: ["web"], environment: "prod" }] },
    });
    expect(registry.get("server.connect:a")).toMatchObject({ title: "Open Alpha", keywords: ["a.lan", "web", "prod", "Production"], group: "server" });
    expect(registry.get("settings.entry:appearance.zoom")?.title).toBe("Settings: App zoom");
    backend.emit("servers:changed", [{ groups: [], servers: [] }]);
    expect(registry.get("server.connect:a")).toBeUndefined();
    await registry.run("settings.entry:appearance.zoom");
    await settle();
    expect(store.getState().settingsPage?.target).toEqual({ category: "appearance", row: "appearance.zoom" });
  });
});
