import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { hooksOf, registerAction } from "../frame/registrations";
import { commandRegistry } from "../commands/registry";
import type { TabRecord } from "../tabs/tab";
import { dropsFor } from "./drops";
import { settle, startedStore, type Harness } from "../test/frameHarness";

// jsdom has no canvas: the emulator is replaced by a recorder with the operations the view uses.
const hosts: FakeHost[] = [];
class FakeHost {
  cols = 80;
  rows = 24;
  written: string[] = [];
  osc = new Map<number, (data: string) => boolean>();
  dataListeners: ((d: string) => void)[] = [];
  pasted: string[] = [];
  keyHandler: ((e: KeyboardEvent) => boolean) | null = null;
  focused = 0;
  term = {
    parser: { registerOscHandler: (n: number, cb: (d: string) => boolean) => (this.osc.set(n, cb), { dispose() {} }) },
    onBell: () => ({ dispose() {} }),
    onData: (cb: (d: string) => void) => (this.dataListeners.push(cb), { dispose() {} }),
    onResize: () => ({ dispose() {} }),
    onTitleChange: () => ({ dispose() {} }),
    attachCustomKeyEventHandler: (h: (e: KeyboardEvent) => boolean) => (this.keyHandler = h),
    hasSelection: () => false,
    getSelection: () => "",
    paste: (text: string) => this.pasted.push(text),
    focus: () => void this.focused++,
    modes: { mouseTrackingMode: "none", bracketedPasteMode: false },
    buffer: { active: { type: "normal", cursorX: 0 } },
    registerMarker: () => undefined,
    clear: () => void this.cleared++,
  };
  cleared = 0;
  constructor() {
    hosts.push(this);
  }
  write(text: string, done?: () => void) {
    this.written.push(text);
    done?.();
  }
  drained() {
    return Promise.resolve();
  }
  fit() {}
  resize() {}
  serialize() {
    return "SCREEN";
  }
  writeConnectingLine() {}
  writeBanner(text: string) {
    this.write(text);
  }
  isBannerRow() {
    return false;
  }
  eraseConnectingLine() {}
  setOptions() {}
  fontsLoaded() {}
  setShown() {}
  dispose() {}
}
vi.mock("./host", () => ({ EmulatorHost: FakeHost }));

const { TerminalView } = await import("./TerminalView");

const b64 = (text: string) => btoa(text);
const server = { id: "srv", name: "web", host: "web.example", port: 22, username: "deploy", environment: "prod" };

async function mount(terminal: Record<string, unknown> = {}, saved: Record<string, unknown> = server) {
  hosts.length = 0;
  const h: Harness = await startedStore({
    "servers:load": { groups: [], servers: [saved] },
    "settings:load": { ui: { language: "en" }, terminal },
    "ssh:connect": () => "s1",
    "logs:isRecording": false,
    "term:clipboardWrite": null,
    "term:clipboardRead": "ls\nrm -rf tmp\n",
  });
  const id = h.store.openServer("srv");
  const tab = () => h.store.getState().layout.tabs.find((t) => t.id === id) as TabRecord;
  const view = render(
    <FrameProvider value={h.store}>
      <TerminalView tab={tab()} active />
    </FrameProvider>,
  );
  await waitFor(() => expect(h.backend.callsOf("ssh:connect")).toHaveLength(1));
  await act(settle);
  return { h, host: hosts[0]!, tab, view };
}

describe("TerminalView", () => {
  it("asks for the user name of a server saved without one, and connects and reconnects as the one given", async () => {
    hosts.length = 0;
    const h = await startedStore({
      "servers:load": { groups: [], servers: [{ ...server, username: "" }] },
      "settings:load": { ui: { language: "en" } },
      "ssh:connect": () => "s1",
      "logs:isRecording": false,
    });
    const id = h.store.openServer("srv");
    const tab = () => h.store.getState().layout.tabs.find((t) => t.id === id) as TabRecord;
    const view = render(<FrameProvider value={h.store}><TerminalView tab={tab()} active /></FrameProvider>);
    await waitFor(() => expect(h.store.getState().modal).not.toBeNull());
    const asked = h.store.getState().modal as Extract<NonNullable<ReturnType<typeof h.store.getState>["modal"]>, { type: "prompt" }>;
    expect([asked.title, asked.label, asked.detail]).toEqual(["web: enter username", "Username", "Connect to web.example"]);
    expect(h.backend.callsOf("ssh:connect")).toEqual([]);
    act(() => asked.resolve(" ann "));
    await waitFor(() => expect(h.backend.callsOf("ssh:connect")).toEqual([["srv", 80, 24, { username: "ann" }]]));
    act(() => h.backend.emit("ssh:state", ["s1", "closed", null, "remote"]));
    await waitFor(() => expect(tab().state).not.toBe("connecting"));
    h.store.updateTab(id!, { reconnectKey: 1 });
    view.rerender(<FrameProvider value={h.store}><TerminalView tab={tab()} active /></FrameProvider>);
    await waitFor(() => expect(h.backend.callsOf("ssh:connect")).toHaveLength(2));
    expect(h.backend.callsOf("ssh:connect")[1]).toEqual(["srv", 80, 24, { username: "ann" }]);
    expect(h.store.getState().modal).toBeNull();
  });

  it("takes the keyboard for the tab just opened, once the key that opened it is up", async () => {
    fireEvent.keyDown(window, { key: "Enter", code: "Enter" });
    const { host, h, tab, view } = await mount();
    expect(host.focused).toBe(0);
    fireEvent.keyUp(window, { key: "Enter", code: "Enter" });
    expect(host.focused).toBe(1);
    // A later render of the same request does not take it again.
    view.rerender(<FrameProvider value={h.store}><TerminalView tab={tab()} active /></FrameProvider>);
    expect(host.focused).toBe(1);
  });

  it("connects at the emulator's size, shows output and acknowledges it, and closes the session with the tab", async () => {
    const { h, host, tab, view } = await mount();
    expect(h.backend.callsOf("ssh:connect")[0]).toEqual(["srv", 80, 24]);
    act(() => h.backend.emit("ssh:data", ["s1", "hello", 1]));
    expect(host.written).toContain("hello");
    await waitFor(() => expect(h.backend.callsOf("ssh:ack")).toEqual([["s1", 5, 1]]));
    act(() => h.backend.emit("ssh:state", ["s1", "connected", null, ""]));
    await waitFor(() => expect(tab().state).toBe("connected"));
    expect(tab().sessionId).toBe("s1");
    view.unmount();
    expect(h.backend.callsOf("ssh:close")).toEqual([["s1"]]);
  });

  it("reports folders from OSC 7 and asks before a clipboard write, remembering Always for the tab", async () => {
    const { h, host, tab } = await mount({ osc52: "ask" });
    act(() => void host.osc.get(7)!("file://web/srv/my%20app"));
    await waitFor(() => expect(tab().shellCwd).toBe("/srv/my app"));
    act(() => void host.osc.get(52)!(`c;${b64("one")}`));
    fireEvent.click(await screen.findByRole("button", { name: "Always in this tab" }));
    await waitFor(() => expect(h.backend.callsOf("term:clipboardWrite")).toEqual([["one", false]]));
    act(() => void host.osc.get(52)!(`c;${b64("two")}`));
    await waitFor(() => expect(h.backend.callsOf("term:clipboardWrite")).toHaveLength(2));
    expect(screen.queryByRole("button", { name: "Allow" })).toBeNull();
    expect(h.backend.callsOf("ssh:osc52")).toEqual([["s1", 3], ["s1", 3]]);
  });

  it("pastes the primary selection once on a middle click, and keeps the page's own middle-click paste out", async () => {
    const { h, host, view } = await mount({ middleClickPaste: "primary" });
    h.backend.on("term:clipboardRead", (primary: unknown) => (primary === true ? "selected elsewhere" : "clipboard"));
    const pane = view.container.querySelector<HTMLElement>(".terminal-pane")!;
    // Where the emulator listens for pastes of its own.
    const input = pane.appendChild(document.createElement("textarea"));
    const emulatorPastes = vi.fn();
    input.addEventListener("paste", emulatorPastes);
    const up = new MouseEvent("mouseup", { button: 1, bubbles: true, cancelable: true });
    act(() => void pane.dispatchEvent(up));
    expect(up.defaultPrevented).toBe(true);
    const paste = new Event("paste", { bubbles: true, cancelable: true });
    Object.assign(paste, { clipboardData: { getData: () => "the page's selection" } });
    act(() => void input.dispatchEvent(paste));
    await waitFor(() => expect(host.pasted).toEqual(["selected elsewhere"]));
    expect(emulatorPastes).not.toHaveBeenCalled();
    expect(h.backend.callsOf("term:clipboardRead")).toEqual([[true]]);
  });

  it("asks before a multi-line paste on a production server and pastes only after confirming", async () => {
    const { host } = await mount();
    const press = new KeyboardEvent("keydown", { key: "V", code: "KeyV", ctrlKey: true, shiftKey: true });
    act(() => void host.keyHandler!(press));
    expect(await screen.findByText("Paste multiple lines")).toBeTruthy();
    expect(host.pasted).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Paste" }));
    await waitFor(() => expect(host.pasted).toEqual(["ls\rrm -rf tmp\r"]));
  });

  it("hands files dropped on the connected terminal to the side panel, and no others", async () => {
    const { h, tab, view } = await mount();
    const drop = (x: number) => act(() => h.backend.emit("local:dropPaths", { paths: ["/home/ann/a.txt"], x, y: 10 }));
    const terminal = view.container.querySelector<HTMLElement>(".terminal-pane")!;
    terminal.getBoundingClientRect = () => ({ left: 0, top: 0, right: 400, bottom: 300, width: 400, height: 300, x: 0, y: 0, toJSON: () => ({}) });
    drop(10);
    expect(dropsFor(tab().id)).toEqual([]);
    act(() => h.backend.emit("ssh:state", ["s1", "connected", null, ""]));
    await waitFor(() => expect(tab().state).toBe("connected"));
    view.rerender(<FrameProvider value={h.store}><TerminalView tab={tab()} active /></FrameProvider>);
    drop(450);
    expect(dropsFor(tab().id)).toEqual([]);
    drop(10);
    expect(dropsFor(tab().id).map((d) => d.paths)).toEqual([["/home/ann/a.txt"]]);
    expect(h.store.getState().sidebar).toBe("files");
  });

  it("hands the frame a move snapshot with the last delivered sequence", async () => {
    const { h, tab } = await mount();
    act(() => h.backend.emit("ssh:data", ["s1", "x", 9]));
    const snap = await hooksOf(tab().id)!.snapshot!();
    expect(snap).toEqual({ snapshot: "SCREEN", lastSeq: 9, size: { cols: 80, rows: 24 } });
  });

  it("offers saving and clearing the scrollback in the palette only while it is the tab in front", async () => {
    const { h, host, tab, view } = await mount();
    h.backend.answer("term:saveText", null);
    const titles = () => commandRegistry.list().filter((c) => c.id.startsWith("term.") && c.id !== "term.newLocalShell").map((c) => c.title);
    expect(titles()).toEqual(["Save scrollback as text…", "Clear screen and scrollback"]);

    await act(async () => void (await commandRegistry.run("term.clearAll")));
    expect(host.cleared).toBe(1);
    await act(async () => void (await commandRegistry.run("term.saveScrollback")));
    expect(h.backend.callsOf("term:saveText")).toHaveLength(1);
    expect(h.backend.callsOf("term:saveText")[0]![1]).toMatch(/^web_\d{8}_\d{6}\.txt$/);

    view.rerender(
      <FrameProvider value={h.store}>
        <TerminalView tab={tab()} active={false} />
      </FrameProvider>,
    );
    expect(titles()).toEqual([]);
    view.unmount();
    expect(titles()).toEqual([]);
  });

  it("shows the production-server note unless the window's settings turn it off", async () => {
    const { h } = await mount();
    const note = "Production server · commands act on the live service";
    expect(screen.getByText(note)).toBeTruthy();
    act(() => h.store.acceptSettings({ ui: { language: "en", showProdBanner: false }, terminal: {} }));
    expect(screen.queryByText(note)).toBeNull();
  });
});

async function mountOther(open: (h: Harness) => string, answers: Record<string, unknown>) {
  hosts.length = 0;
  const h: Harness = await startedStore({
    "servers:load": { groups: [], servers: [server] },
    "settings:load": { ui: { language: "en" }, terminal: {} },
    ...answers,
  });
  const id = open(h);
  const tab = () => h.store.getState().layout.tabs.find((t) => t.id === id) as TabRecord;
  const view = render(
    <FrameProvider value={h.store}>
      <TerminalView tab={tab()} active />
    </FrameProvider>,
  );
  await act(settle);
  return { h, host: hosts[0]!, tab, view };
}

describe("TerminalView on a vault without a master password", () => {
  it("offers Set master password beside Reconnect when the saved password cannot be used, and connects once it is set", async () => {
    hosts.length = 0;
    const locked = { code: "failed", message: "The vault is locked. Set a master password to use saved passwords.", detail: "vault_locked" };
    let master = false;
    const h = await startedStore({
      "servers:load": { groups: [], servers: [server] },
      "settings:load": { ui: { language: "en" } },
      "ssh:connect": () => {
        if (!master) throw locked;
        return "s1";
      },
      "logs:isRecording": false,
    });
    h.store.acceptVault({ initialized: true, unlocked: true, masterPasswordEnabled: false });
    const offs = [
      registerAction("vault.requestUnlock", () => true),
      registerAction("vault.requestMasterSetup", () => {
        master = true;
        h.store.acceptVault({ initialized: true, unlocked: true, masterPasswordEnabled: true });
        return true;
      }),
    ];
    try {
      const id = h.store.openServer("srv");
      const tab = () => h.store.getState().layout.tabs.find((t) => t.id === id) as TabRecord;
      render(<FrameProvider value={h.store}><TerminalView tab={tab()} active /></FrameProvider>);
      const setMaster = await screen.findByRole("button", { name: "Set master password" });
      expect(screen.getByRole("button", { name: "Reconnect" })).toBeTruthy();
      expect(h.backend.callsOf("ssh:connect")).toHaveLength(2);  // once more after the unlock prompt
      fireEvent.click(setMaster);
      await waitFor(() => expect(h.backend.callsOf("ssh:connect")).toHaveLength(3));
      act(() => h.backend.emit("ssh:state", ["s1", "connected", null, ""]));
      await waitFor(() => expect(screen.queryByRole("button", { name: "Set master password" })).toBeNull());
    } finally {
      offs.forEach((off) => off());
    }
  });
});

describe("TerminalView over other transports", () => {
  it("runs a local shell: start, output with acknowledgement, input, the ended banner with Reopen, close with the tab", async () => {
    const { h, host, tab, view } = await mountOther((s) => s.store.openLocalShell("path:/bin/sh"), {
      "localpty:shellStart": () => ({ ok: true, ptyId: "p1", kind: "shell" }),
    });
    await waitFor(() => expect(tab().state).toBe("connected"));
    expect(h.backend.callsOf("localpty:shellStart")[0]).toEqual([{ shell: "path:/bin/sh", cols: 80, rows: 24 }]);
    act(() => h.backend.emit("localpty:data", ["p1", "$ ", 1]));
    expect(host.written).toContain("$ ");
    await waitFor(() => expect(h.backend.callsOf("localpty:ack")).toEqual([["p1", 2, 1]]));
    act(() => host.dataListeners.forEach((l) => l("x")));
    expect(h.backend.callsOf("localpty:write")).toEqual([["p1", "x"]]);
    act(() => h.backend.emit("localpty:state", [{ ptyId: "p1", state: "exited", exitCode: 0 }]));
    await waitFor(() => expect(tab().state).toBe("closed"));
    expect(screen.getByRole("button", { name: "Reopen" })).toBeTruthy();
    expect(h.backend.callsOf("ssh:connect")).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "Reopen" }));
    await waitFor(() => expect(h.backend.callsOf("localpty:shellStart")).toHaveLength(2));
    await waitFor(() => expect(tab().state).toBe("connected"));
    view.unmount();
    expect(h.backend.callsOf("localpty:close")).toEqual([["p1"]]);
  });

  it("runs a quick serial tab: open with its settings, state and output", async () => {
    const { h, host, tab } = await mountOther((s) => s.store.openQuickSerial("/dev/ttyUSB0", 115200), {
      "serial:open": () => "s7",
    });
    await waitFor(() => expect(h.backend.callsOf("serial:open")).toHaveLength(1));
    expect(h.backend.callsOf("serial:open")[0]).toEqual([{ settings: { port: "/dev/ttyUSB0", baud: 115200 }, encoding: "utf-8" }]);
    act(() => h.backend.emit("serial:state", [{ sessionId: "s7", state: "open", summary: "115200 8N1" }]));
    await waitFor(() => expect(tab().state).toBe("connected"));
    expect(tab().serialWasOpen).toBe(true);
    act(() => h.backend.emit("serial:data", ["s7", "login: ", 1]));
    expect(host.written).toContain("login: ");
    await waitFor(() => expect(h.backend.callsOf("serial:ack")).toEqual([["s7", 7, 1]]));
  });
});
