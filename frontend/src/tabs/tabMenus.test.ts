import { commandRegistry } from "../commands/registry";
import { bindingResolver } from "../commands/shortcuts";
import { registerAppCommands } from "../frame/appCommands";
import { setLanguage } from "../i18n";
import { startedStore } from "../test/frameHarness";
import type { TabRecord } from "./tab";
import { readShells, stripMenuEntries, tabMenuEntries } from "./tabMenus";

const answer = (shells: { id: string; label: string }[], enabled = true) => ({ ok: true, enabled, shells, defaultId: shells[0]?.id ?? "" });

describe("strip menu local shells", () => {
  beforeEach(() => setLanguage("en"));

  it("reads the shell list answer, and none at all when local shells are switched off", () => {
    expect(readShells({ ...answer([{ id: "path:/bin/bash", label: "bash" }]), shells: [{ id: "path:/bin/bash", label: "bash" }, { label: "no id" }] }))
      .toEqual([{ id: "path:/bin/bash", name: "bash" }]);
    expect(readShells(answer([], false))).toBeNull();
    expect(readShells(null)).toEqual([]);
  });

  it("lists one entry per shell only when there are several, and none when the service or the policy switches them off", async () => {
    const h = await startedStore({});
    const labels = (value: unknown) => stripMenuEntries(h.store, readShells(value)).map((e) => e.label).filter((l) => l.includes("local shell") || l.startsWith("Local shell"));
    expect(labels(answer([{ id: "a", label: "bash" }]))).toEqual(["New tab: local shell"]);
    expect(labels(answer([{ id: "a", label: "bash" }, { id: "b", label: "zsh" }]))).toEqual(["New tab: local shell", "Local shell: bash", "Local shell: zsh"]);
    expect(labels(answer([], false))).toEqual([]);
  });
});

describe("tab menu moves", () => {
  afterEach(() => setLanguage("en"));

  it.each([
    ["en", "Move to a new window", "Local shell tabs can't be moved to another window."],
    ["ko", "새 창으로 옮기기", "로컬 셸 탭은 다른 창으로 옮길 수 없습니다."],
  ])("offers a local shell no move, and says why (%s)", async (language, label, reason) => {
    const h = await startedStore({});
    setLanguage(language);
    const area = () => ({ width: 800, height: 600 });
    const local: TabRecord = { id: "t1", kind: "terminal", serverId: "", title: "bash", state: "connected", transport: "localshell" };
    const ssh: TabRecord = { id: "t2", kind: "terminal", serverId: "s1", title: "web-1", state: "connected", sessionId: "x" };
    const move = (tab: TabRecord) => tabMenuEntries(h.store, tab, area).find((e) => e.label === label)!;
    expect(move(local)).toMatchObject({ disabled: true, reason });
    expect(move(ssh).disabled).toBeFalsy();
    expect(move(ssh).reason).toBeUndefined();
  });
});

describe("tab menu of a serial tab", () => {
  afterEach(() => setLanguage("en"));

  it.each([
    ["en", ["Reconnect", "Send Break", "Toggle DTR", "Toggle RTS", "Change line settings…", "Rename tab", "Duplicate tab (only one tab can open the same port)"]],
    ["ko", ["다시 연결", "브레이크 보내기", "DTR 전환", "RTS 전환", "통신 설정 바꾸기…", "탭 이름 바꾸기", "탭 복제 (같은 포트는 한 탭에서만 열 수 있음)"]],
  ])("names the line commands as menu items, not as palette titles (%s)", async (language, labels) => {
    const h = await startedStore({});
    setLanguage(language);
    const tab: TabRecord = { id: "s1", kind: "terminal", serverId: "", title: "COM3", state: "connected", transport: "serial", sessionId: "x" };
    expect(tabMenuEntries(h.store, tab, () => ({ width: 800, height: 600 })).slice(0, labels.length).map((e) => e.label)).toEqual(labels);
  });
});

describe("tab menu keys", () => {
  afterEach(() => {
    setLanguage("en");
    commandRegistry.setShortcutResolver((command) => command.shortcut);
  });

  it.each([
    ["en", { "Duplicate tab": "Ctrl+Shift+D", "Split right": "Ctrl+Shift+\\" }, {}],
    ["ko", { "탭 복제": "Ctrl+Shift+D", "오른쪽으로 분할": "Ctrl+Shift+\\" }, {}],
    ["en", { "Duplicate tab": "Alt+D", "Split right": "Ctrl+Shift+\\" }, { tabDuplicate: "Alt+D" }],
  ])("names the key beside Duplicate and Split, the user's own when rebound (%s)", async (language, keys, bindings) => {
    const h = await startedStore({});
    const off = registerAppCommands({ store: h.store, api: h.store.api, paneArea: () => ({ width: 800, height: 600 }) });
    commandRegistry.setShortcutResolver(bindingResolver(bindings));
    setLanguage(language);
    const tab: TabRecord = { id: "t2", kind: "terminal", serverId: "s1", title: "web-1", state: "connected", sessionId: "x" };
    const shown = Object.fromEntries(tabMenuEntries(h.store, tab, () => ({ width: 800, height: 600 }))
      .filter((e) => e.label in keys).map((e) => [e.label, e.shortcut]));
    off();
    expect(shown).toEqual(keys);
  });
});
