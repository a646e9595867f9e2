import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { FrameProvider } from "../frame/FrameContext";
import { actionHandler } from "../frame/registrations";
import { setLanguage } from "../i18n";
import type { TabRecord } from "../tabs/tab";
import { settle, startedStore, type Harness } from "../test/frameHarness";
import { setDialog } from "./actions";
import { savedBlock, SerialHost } from "./SerialDialogs";
import { choose } from "../test/choose";

const ports = [{ name: "ttyUSB0", path: "/dev/ttyUSB0", kind: "usb", vid: 1027, pid: 24577, serialNumber: "A1", byId: ["/dev/serial/by-id/usb-FTDI-A1"], label: "FT232R" }];

async function mount(answers: Record<string, unknown> = {}) {
  const h: Harness = await startedStore({ "serial:listPorts": ports, "settings:load": { ui: { language: "en" }, terminal: {}, serial: { baud: 19200 } }, ...answers });
  render(
    <FrameProvider value={h.store}>
      <SerialHost />
    </FrameProvider>,
  );
  await act(settle);
  return h;
}

const tabs = (h: Harness) => h.store.getState().layout.tabs as readonly TabRecord[];

beforeEach(() => {
  setLanguage("en");
  localStorage.clear();
});
afterEach(() => act(() => setDialog(null)));

describe("serial dialogs and commands", () => {
  it("quick connection: checks the port first, opens a titled tab with the cleaned settings, remembers the choice, and focuses it the second time", async () => {
    const h = await mount();
    act(() => void actionHandler("serial.quick")!());
    expect(await screen.findByText("Quick serial connection")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    expect(screen.getByRole("alert").textContent).toBe("Select or enter a port.");
    choose(screen.getByLabelText("Port"), "/dev/serial/by-id/usb-FTDI-A1");
    fireEvent.click(screen.getByRole("button", { name: "Board / microcontroller (115200 8N1)" }));
    expect(screen.getByText("115200 8N1")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await waitFor(() => expect(tabs(h)).toHaveLength(1));
    const tab = tabs(h)[0]!;
    expect(tab.title).toBe("usb-FTDI-A1 (115200)");
    expect(tab.serial).toMatchObject({ port: "/dev/serial/by-id/usb-FTDI-A1", baud: 115200, match: { vid: 1027, pid: 24577, serialNumber: "A1" } });
    expect(JSON.parse(localStorage.getItem("varnhelm.quickSerial.last")!)).toEqual({ port: "/dev/serial/by-id/usb-FTDI-A1", baud: 115200 });

    act(() => void actionHandler("serial.quick")!());
    await screen.findByText("Quick serial connection");
    fireEvent.click(screen.getByRole("button", { name: "Open" }));
    await act(settle);
    expect(tabs(h)).toHaveLength(1);
  });

  it("a blocking policy disables Open and says why", async () => {
    await mount({ "policy:get": { active: true, locked: [], serial: { allow: false } } });
    act(() => void actionHandler("serial.quick")!({ port: "COM3" }));
    expect((await screen.findByRole("button", { name: "Open" })).hasAttribute("disabled")).toBe(true);
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toContain("Admin policy blocks serial connections.");
  });

  it("toggles DTR from the live row (raised when the row is missing) and reports both lines", async () => {
    const h = await mount({ "serial:setLines": () => ({ dtr: false, rts: true }) });
    act(() => {
      const id = h.store.openQuickSerial("/dev/ttyUSB0", 9600);
      h.store.updateTab(id, { sessionId: "s1" });
    });
    await act(async () => void (await actionHandler("serial.dtr")!()));
    await act(settle);
    expect(h.backend.callsOf("serial:setLines")).toEqual([["s1", { dtr: false }]]);
    expect(h.toasts.at(-1)).toMatchObject({ text: "DTR Off · RTS On", duration: 1800 });
  });

  it("line settings: a bad baud sends nothing; a change applies to the tab and its default title and toasts the summary", async () => {
    const h = await mount({ "serial:reconfigure": () => ({ ok: true, summary: "57600 7E1" }) });
    act(() => {
      const id = h.store.openQuickSerial("/dev/ttyUSB0", 9600);
      h.store.updateTab(id, { sessionId: "s1", serial: { port: "/dev/ttyUSB0", baud: 9600 }, title: "/dev/ttyUSB0 (9600)" });
    });
    act(() => void actionHandler("serial.reconfigure")!());
    await screen.findByText("Change communication settings");
    choose(screen.getByLabelText("Baud rate"), "\u0000manual");
    fireEvent.change(screen.getByLabelText("Baud rate (custom)"), { target: { value: "10" } });
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(screen.getByRole("alert").textContent).toBe("The baud rate must be a whole number from 50 to 4000000.");
    expect(h.backend.callsOf("serial:reconfigure")).toEqual([]);
    choose(screen.getByLabelText("Baud rate"), "57600");
    choose(screen.getByLabelText("Data bits"), "7");
    choose(screen.getByLabelText("Parity"), "even");
    fireEvent.click(screen.getByRole("button", { name: "Apply" }));
    await waitFor(() => expect(h.backend.callsOf("serial:reconfigure")).toEqual([["s1", { baud: 57600, dataBits: 7, parity: "even", stopBits: 1, flow: "none" }]]));
    await waitFor(() => expect(tabs(h)[0]!.title).toBe("/dev/ttyUSB0 (57600)"));
    expect(tabs(h)[0]!.serialApplied).toMatchObject({ baud: 57600, dataBits: 7 });
    expect(h.toasts.at(-1)).toMatchObject({ text: "Line settings changed: 57600 7E1", duration: 2500 });
  });

  it("offers to save a quick tab that was open once, and never one that never opened", async () => {
    const h = await mount({ "servers:saveServer": (r: unknown) => ({ groups: [], servers: [r] }), "servers:saveGroup": () => ({ groups: [{ id: "g1", name: "Quick", parentId: null }], servers: [] }) });
    act(() => h.store.removeTabs([h.store.openQuickSerial("/dev/ttyUSB1", 9600)]));
    await act(settle);
    expect(screen.queryByText("Save to the list?")).toBeNull();
    act(() => {
      const opened = h.store.openQuickSerial("/dev/ttyUSB0", 9600);
      h.store.updateTab(opened, { serial: { port: "/dev/ttyUSB0", baud: 9600, dataBits: 8 }, serialWasOpen: true });
    });
    act(() => h.store.removeTabs([tabs(h)[0]!.id]));
    expect(await screen.findByText("Save to the list?")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(h.backend.callsOf("servers:saveServer")).toHaveLength(1));
    expect(h.backend.callsOf("servers:saveServer")[0]![0]).toMatchObject({
      name: "/dev/ttyUSB0 (9600)", host: "", port: 0, groupId: "g1", protocol: "serial", serial: { port: "/dev/ttyUSB0", baud: 9600 },
    });
  });

  it("the permission notice's copy button says whether the command reached the clipboard", async () => {
    for (const [language, copy, said, answer] of [
      ["en", "Copy command", "Couldn't copy the command. Select it above and copy it yourself.", () => { throw { code: "failed", message: "no clipboard" }; }],
      ["ko", "명령 복사", "명령을 복사하지 못했습니다. 위의 명령을 직접 선택해 복사하세요.", () => { throw { code: "failed", message: "no clipboard" }; }],
      ["en", "Copy command", null, () => null],
    ] as const) {
      setLanguage(language);
      const h = await mount({ "term:clipboardWrite": answer, "settings:load": { ui: { language }, terminal: {}, serial: {} } });
      act(() => setDialog({ type: "error", notice: { code: "permission", title: "Permission", body: "No access", message: "", command: "sudo usermod -aG dialout me", dialog: true } }));
      fireEvent.click(await screen.findByRole("button", { name: copy }));
      await act(settle);
      expect(h.backend.callsOf("term:clipboardWrite")[0]?.[0]).toBe("sudo usermod -aG dialout me");
      expect(screen.queryAllByRole("alert").map((a) => a.textContent)).toEqual(said === null ? [] : [said]);
      if (said === null) expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
      act(() => setDialog(null));
      cleanup();
    }
  });

  it("keeps only the values that differ from the defaults when saving", () => {
    expect(savedBlock({ port: " COM3 ", baud: 9600, dataBits: 8, parity: "even", match: { vid: 1 } }, { baud: 9600 })).toEqual({ port: "COM3", match: { vid: 1 }, parity: "even" });
  });
});
