import { act, fireEvent, screen } from "@testing-library/react";
import { applyLanguage } from "../i18n";
import { settle } from "../test/frameHarness";
import { changeProtocol, newServerDraft } from "./draft";
import { choose, clickAndSettle, field, JUMP, openTab, sent, setup, type } from "./editorHarness";
import { optionsOf } from "../test/choose";

beforeEach(() => {
  applyLanguage("en");
  localStorage.clear();
});

const rdpDraft = { ...changeProtocol(newServerDraft(), "rdp"), host: "win.example" };
const vncDraft = { ...changeProtocol(newServerDraft(), "vnc"), host: "vnc.example" };
const stored = (extra: Record<string, unknown>) => ({ id: "r1", name: "R", host: "win", port: 3389, groupId: null, order: 0, protocol: "rdp", ...extra });

describe("RDP panels", () => {
  it("sends no section while everything is at its default, and only what differs", async () => {
    const s = setup(rdpDraft);
    openTab("Display");
    expect(field("Color depth").value).toBe("32");
    choose("Screen speed", "balanced");
    await clickAndSettle("Save");
    expect(sent(s)[0]).not.toHaveProperty("rdp");
    expect(sent(s)[0]).toMatchObject({ protocol: "rdp", port: 3389 });
  });

  it("writes 16-bit colour as the one member", async () => {
    const s = setup(rdpDraft);
    openTab("Display");
    choose("Color depth", "16");
    expect(screen.getByText(/The server may ignore the request\.$/)).toBeTruthy();
    await clickAndSettle("Save");
    expect(sent(s)[0]?.rdp).toEqual({ colorDepth: 16 });
  });

  it("shows a stored security 'rdp' as automatic and keeps it until another choice is made", async () => {
    const s = setup(stored({ rdp: { security: "rdp", keyboardLayout: "0x0412" } }), { tree: { groups: [], servers: [] } });
    openTab("Advanced");
    expect(field("Sign-in method").value).toBe("auto");
    await clickAndSettle("Save");
    expect(sent(s)[0]?.rdp).toEqual({ security: "rdp", keyboardLayout: "0x0412" });
    choose("Sign-in method", "tls");
    fireEvent.click(screen.getByLabelText("Turn off lossy compression"));
    await clickAndSettle("Save");
    expect(sent(s)[1]?.rdp).toEqual({ security: "tls", keyboardLayout: "0x0412", codec: "basic" });
  });

  it("lays out several monitors side by side and sends the arrangement only while it is multi", async () => {
    const s = setup(rdpDraft);
    openTab("Device");
    choose("Monitors", "multi");
    expect(field("Arrangement").value).toBe("side");
    expect(screen.getByText("Position 1920, 0")).toBeTruthy();
    choose("Number of monitors", "3");
    choose("Arrangement", "stacked");
    await clickAndSettle("Save");
    expect(sent(s)[0]?.rdp).toEqual({ monitors: { mode: "multi", layout: [
      { w: 1920, h: 1080, x: 0, y: 0 }, { w: 1920, h: 1080, x: 0, y: 1080 }, { w: 1920, h: 1080, x: 0, y: 2160 },
    ] } });
  });

  it("matches the monitors the desktop lists, primary first, in physical pixels with their scale", async () => {
    const s = setup(rdpDraft, { answers: { "app:displays": [
      { x: 0, y: 0, width: 2560, height: 1440, scale: 1, primary: true },
      { x: 2560, y: 0, width: 3840, height: 2160, scale: 2, primary: false },
    ] } });
    openTab("Device");
    choose("Monitors", "multi");
    await clickAndSettle("Match this PC's monitors");
    expect(screen.getByText("Matched this PC's 2 monitors.")).toBeTruthy();
    act(() => applyLanguage("ko"));
    await clickAndSettle("이 PC의 모니터에 맞추기");
    expect(screen.getByText("이 PC의 모니터 2대에 맞췄습니다.")).toBeTruthy();
    await clickAndSettle("저장");
    expect(sent(s)[0]?.rdp).toEqual({ monitors: { mode: "multi", layout: [
      { w: 2560, h: 1440, x: 0, y: 0, scale: 100 }, { w: 3840, h: 2160, x: 2560, y: 0, scale: 200 },
    ] } });
  });

  it("shows layout problems without blocking the save, and calls a moved monitor a free layout", async () => {
    const layout = [{ w: 1920, h: 1080, x: 0, y: 0 }, { w: 1920, h: 1080, x: 1921, y: 0 }];
    const s = setup(stored({ rdp: { monitors: { mode: "multi", layout } } }), { tree: { groups: [], servers: [] }, policy: { remoteDesktop: { maxMonitors: 2 } } });
    openTab("Device");
    expect(field("Arrangement").value).toBe("custom");
    choose("Monitor 1 (primary)", "manual");
    type("Width", "100");
    expect(screen.getByText("Each monitor width and height must be 200 to 8192.")).toBeTruthy();
    expect(screen.getByText("If you save as is, it opens with one monitor when you connect.")).toBeTruthy();
    await clickAndSettle("Save");
    expect(sent(s)).toHaveLength(1);
  });

  it("locks what the administrator policy forbids", () => {
    setup(rdpDraft, { policy: { remoteDesktop: { multiMonitor: false, audio: "off", clipboard: "off" } } });
    openTab("Device");
    expect(field("Sound from the remote PC").disabled).toBe(true);
    expect(field("Sound from the remote PC").value).toBe("off");
    expect(field("Monitors").disabled).toBe(true);
    openTab("Advanced");
    expect(field("Clipboard").value).toBe("off");
    expect(screen.getByText("Admin policy does not allow the clipboard.")).toBeTruthy();
    expect(screen.getByText("Several monitors are not allowed.")).toBeTruthy();
  });
});

describe("VNC panels", () => {
  it("writes levels and switches, and the jump host with its route", async () => {
    const s = setup(vncDraft);
    openTab("Display");
    choose("Image quality", "9");
    openTab("Advanced");
    fireEvent.click(screen.getByLabelText("View only"));
    choose("Via SSH", "j1");
    expect(screen.getByText(/Route: Bastion → vnc\.example\..*VNC itself is often not encrypted/)).toBeTruthy();
    await clickAndSettle("Save");
    expect(sent(s)[0]).toMatchObject({ protocol: "vnc", port: 5900, via: { serverId: "j1" }, vnc: { quality: 9, viewOnly: true } });
    expect(sent(s)[0]).not.toHaveProperty("rdp");
  });

  it("tests only a saved record without changes", async () => {
    const s = setup({ id: "v1", name: "V", host: "v", port: 5900, groupId: null, order: 0, protocol: "vnc" }, { tree: { groups: [], servers: [JUMP] } });
    s.backend.answer("remote:test", { ok: true });
    await clickAndSettle("Test connection");
    expect(s.backend.callsOf("remote:test")).toEqual([["v1"]]);
    type("Name", "changed");
    expect((screen.getByRole("button", { name: "Test connection" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("serial cards", () => {
  const serialDraft = changeProtocol(newServerDraft(), "serial");

  it("stores a picked port's stable path and USB identity, and leaves untouched line values out", async () => {
    const s = setup(serialDraft);
    await act(() => settle());
    choose("Port *", "/dev/serial/by-id/usb-FTDI");
    await clickAndSettle("Save");
    expect(sent(s)[0]).toMatchObject({ host: "", port: 0, protocol: "serial", serial: { port: "/dev/serial/by-id/usb-FTDI", match: { vid: 1027, pid: 24577, serialNumber: "A1" } } });
    expect(sent(s)[0]?.serial).not.toHaveProperty("baud");
  });

  it("asks for a port, checks typed values and tests the port with the effective values", async () => {
    const s = setup(serialDraft, { settings: { serial: { baud: 115200 } } });
    s.backend.answer("serial:test", { ok: true, summary: "115200 8N1" });
    await act(() => settle());
    await clickAndSettle("Save");
    expect(screen.getByText("Select or enter a port.")).toBeTruthy();
    choose("Port *", "\u0000type");
    type("Port path", "COM3");
    choose("Baud rate", "\u0000type");
    type("Custom", "45");
    await clickAndSettle("Save");
    expect(screen.getByText("The baud rate must be a whole number from 50 to 4000000.")).toBeTruthy();
    expect(sent(s)).toEqual([]);
    type("Custom", "");
    await clickAndSettle("Test the port");
    expect(s.backend.callsOf("serial:test")[0]![0]).toMatchObject({ port: "COM3", baud: 115200, dataBits: 8, parity: "none", stopBits: 1 });
    expect(screen.getByText("The port can be opened. 115200 8N1")).toBeTruthy();
  });
});

describe("server-resources override", () => {
  it("marks a disk path without the leading slash and still sends it; a manual interval starts at 5", async () => {
    const s = setup({ ...newServerDraft(), host: "h" });
    openTab("Advanced");
    type("Disk path", "data");
    expect(screen.getByText("Must start with /")).toBeTruthy();
    choose("Refresh interval", "manual");
    expect(field("Seconds (2 to 60)").value).toBe("5");
    await clickAndSettle("Save");
    expect(sent(s)[0]?.monitor).toEqual({ diskPath: "data", intervalSec: 5 });
  });
});

describe("serial port from another computer", () => {
  it("offers a stored port that is not listed first, and says it does not exist here once a test finds no such port", async () => {
    const s = setup({ id: "p1", name: "", host: "", port: 0, groupId: null, order: 0, protocol: "serial", serial: { port: "COM7" } });
    s.backend.answer("serial:test", { ok: false, error: { code: "notFound", message: "" } });
    await act(() => settle());
    expect(field("Port *").value).toBe("COM7");
    expect(optionsOf(field("Port *")).map((o) => o.textContent)[1]).toBe("COM7 — not in the list (entered manually)");
    expect(field("Port path").value).toBe("COM7");
    expect(screen.queryByText(/^This port does not exist on this PC\./)).toBeNull();
    await clickAndSettle("Test the port");
    expect(screen.getByText("Port not found")).toBeTruthy();
    expect(screen.getByText(/^This port does not exist on this PC\./)).toBeTruthy();
  });
});
