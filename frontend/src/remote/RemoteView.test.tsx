import { act, fireEvent, render, screen } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { registerAction } from "../frame/registrations";
import { applyLanguage } from "../i18n";
import type { TabRecord } from "../tabs/tab";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { RemoteView } from "./RemoteView";

const SERVERS = {
  groups: [],
  servers: [
    { id: "v1", name: "lab", host: "10.0.0.30", port: 5900, protocol: "vnc" },
    { id: "r1", name: "win", host: "10.0.0.21", port: 3389, protocol: "rdp" },
  ],
};

let h: Harness;
beforeEach(async () => {
  vi.stubGlobal("ResizeObserver", class { observe() {} disconnect() {} });
  h = await startedStore({ "servers:load": SERVERS });
  h.backend
    .on("remote:connect", (request) => ({ sessionId: "a1", state: { sessionId: "a1", serverId: (request as { serverId: string }).serverId, state: "connecting" } }))
    .on("remote:attach", (id) => ({ sessionId: id, state: "authenticating" }))
    .answer("remote:close", null);
});
afterEach(() => {
  h.store.dispose();
  vi.unstubAllGlobals();
});

const tab = (extra: Partial<TabRecord> = {}): TabRecord => ({ id: "t1", kind: "remote", serverId: "v1", title: "lab", state: "connecting", ...extra });
const view = (record = tab()) => render(<FrameProvider value={h.store}><RemoteView tab={record} active /></FrameProvider>);
const state = (record: Record<string, unknown>) => act(() => h.backend.emit("remote:state", [{ sessionId: "a1", ...record }]));

describe("remote view", () => {
  it("shows the sign-in failure of a VNC session and asks for the password again on request", async () => {
    view();
    await act(() => settle(20));
    state({ state: "failed", code: "authFailed", message: "Authentication failed." });
    expect(screen.getByText("The password is incorrect.")).toBeTruthy();
    expect(screen.queryByText("Open in external viewer")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Enter password again" }));
    await act(() => settle(20));
    expect(h.backend.callsOf("remote:attach")).toEqual([["a1", { askPassword: true }]]);
  });

  it.each([
    ["en", "Enter the user name", "Enter password again", "A username is required.", "A password is required."],
    ["ko", "사용자 이름 입력", "비밀번호 다시 입력", "사용자 이름이 필요합니다.", "비밀번호가 필요합니다."],
  ])("sends an RDP login without a user name to the server editor's user name (%s)", async (language, editUser, password, title, passwordTitle) => {
    const edits: unknown[][] = [];
    const off = registerAction("server.edit", (...args: unknown[]) => void edits.push(args));
    try {
      view(tab({ serverId: "r1", title: "win" }));
      await act(() => settle(20));
      act(() => applyLanguage(language));
      state({ serverId: "r1", state: "failed", code: "needsPassword", message: "The username is empty. Enter it in Edit server." });
      expect(screen.getByText("The username is empty. Enter it in Edit server.")).toBeTruthy();
      expect(screen.getByText(title)).toBeTruthy();
      expect(screen.queryByText(passwordTitle)).toBeNull();
      expect(screen.queryByRole("button", { name: password })).toBeNull();
      fireEvent.click(screen.getByRole("button", { name: editUser }));
      expect(edits).toEqual([["r1", "connection", "username"]]);
    } finally {
      off();
      act(() => applyLanguage("en"));
    }
  });

  it("ignores another session's states and shows the connect error with a retry that connects afresh", async () => {
    let n = 0;
    h.backend.on("remote:connect", () => {
      if (n++ === 0) throw { code: "failed", message: "Server not found." };
      return { sessionId: "a1", state: { sessionId: "a1", state: "security" } };
    });
    view();
    await act(() => settle(20));
    expect(screen.getByText("Server not found.")).toBeTruthy();
    act(() => h.backend.emit("remote:state", [{ sessionId: "zz", state: "failed", code: "policy" }]));
    expect(screen.queryByText("Admin policy blocks this connection.")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await act(() => settle(20));
    expect(h.backend.callsOf("remote:connect")).toHaveLength(2);
    expect(document.querySelector(".remote-step.active")?.textContent).toContain("Security");
  });

  it("re-attaches the session a tab brings and closes it when the tab goes away", async () => {
    const r = view(tab({ sessionId: "old" }));
    await act(() => settle(20));
    expect(h.backend.callsOf("remote:attach")).toEqual([["old"]]);
    expect(h.backend.callsOf("remote:connect")).toEqual([]);
    r.unmount();
    await act(() => settle());
    expect(h.backend.callsOf("remote:close")).toEqual([["old"]]);
  });

  it.each([
    ["en", "Remote", "Input method", "Remote input method"],
    ["ko", "원격", "입력기", "원격 입력기"],
  ])("names the RDP input-method menu (%s)", async (language, trigger, menu, item) => {
    try {
      view(tab({ serverId: "r1", title: "win" }));
      await act(() => settle(20));
      act(() => applyLanguage(language));
      state({ serverId: "r1", state: "connected" });
      fireEvent.click(screen.getByRole("button", { name: trigger }));
      expect(screen.getByRole("menu", { name: menu }).textContent).toContain(item);
    } finally {
      act(() => applyLanguage("en"));
    }
  });

  it("reports the tab state from the session state", async () => {
    const opened = h.store.openServer("r1")!;
    const record = h.store.getState().layout.tabs.find((t) => t.id === opened)!;
    view(record);
    await act(() => settle(20));
    state({ state: "failed", code: "io" });
    expect(h.store.getState().layout.tabs.find((t) => t.id === opened)?.state).toBe("error");
    expect(screen.getByText("The connection was lost.")).toBeTruthy();
  });

  it.each([
    ["en", "Remote", "Input method", ["Remote input method", "Local input method (This server does not accept typed text directly.)"]],
    ["ko", "원격", "입력기", null],
  ] as const)("names the RDP input-method menu (%s), its local item off where the server takes no typed text", async (language, trigger, name, items) => {
    applyLanguage(language);
    try {
      const opened = h.store.openServer("r1")!;
      view(h.store.getState().layout.tabs.find((t) => t.id === opened)!);
      await act(() => settle(20));
      state({ state: "connected", unicodeInput: false });
      fireEvent.click(screen.getByRole("button", { name: trigger }));
      const menu = screen.getByRole("menu", { name });
      const entries = [...menu.querySelectorAll<HTMLButtonElement>("[role=menuitemcheckbox]")];
      if (items) expect(entries.map((e) => e.textContent)).toEqual(items);
      expect(entries.map((e) => [e.getAttribute("aria-checked"), e.disabled])).toEqual([["true", false], ["false", true]]);
    } finally {
      applyLanguage("en");
    }
  });
});
